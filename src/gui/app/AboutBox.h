#pragma once
#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tarvex {

class App;

// The About box: the program line, credits, support contact and disclaimer.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(App& app, QWidget* parent = nullptr);

    // The texts the activation puts into the labels.
    static QString aboutText(const App& app);
    static QString disclaimerText();

    QGroupBox* Frame1;
    QLabel* Image1;
    QLabel* LabelAbout;
    QLabel* LabelDisclaimer;
    QPushButton* okButton;

protected:
    void showEvent(QShowEvent* e) override;

private:
    App& app_;
};

// Help > About TARVEX: the box, modally.
void showAboutBox(App& app);

}  // namespace tarvex
