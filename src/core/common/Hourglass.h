#pragma once
#include "common/App.h"

namespace tarvex {

// Shows the hourglass for a scope; the normal pointer comes back on every path.
class Hourglass {
public:
    explicit Hourglass(App& app) : app_(&app) { app.ui.setHourglass(true); }
    ~Hourglass() { release(); }
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;
    void release()
    {
        if (app_)
            app_->ui.setHourglass(false);
        app_ = nullptr;
    }

private:
    App* app_;
};

}  // namespace tarvex
