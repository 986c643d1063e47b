#pragma once

namespace tarvex {

class App;

// The start-up sequence run at the main window's first activation. Steps
// 1 to 3 and the caption update end the program when they fail; a failure to
// open the default database leaves the program running without the search window.
void runStartupSequence(App& app);

}  // namespace tarvex
