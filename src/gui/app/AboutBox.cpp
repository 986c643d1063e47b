/*
 * Builds the About dialog and puts its two texts in place. The constructor lays out a frame that
 * holds an icon label, the centred program text and the disclaimer, and fixes the dialog's size
 * from the screen's logical DPI. It then runs the load steps that centre the dialog, set its icon
 * and help key, and copy that icon into the image label. The texts come from the static aboutText
 * and disclaimerText. showEvent puts them into the labels each time the box is shown, and
 * showAboutBox also sets them itself before running the box modally through app.ui.
 */
#include "app/AboutBox.h"

#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/HelpIds.h"
#include "common/ErrorGuard.h"
#include "util/Format.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvex {

AboutBox::AboutBox(App& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setObjectName(QStringLiteral("FormABOUT"));
    setWindowTitle(QStringLiteral("About TARVEX"));
    // A fixed dialog frame: no minimise, maximise or close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Modal to the main window only, so the help it opens with F1 stays usable.
    setWindowModality(Qt::WindowModal);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSizeF(8.25);
    f.setBold(true);
    setFont(f);

    Frame1 = new QGroupBox(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Image1 = new QLabel(Frame1);
    Image1->setObjectName(QStringLiteral("Image1"));
    LabelAbout = new QLabel(Frame1);
    LabelAbout->setObjectName(QStringLiteral("LabelAbout"));
    LabelAbout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LabelAbout->setWordWrap(true);
    LabelDisclaimer = new QLabel(Frame1);
    LabelDisclaimer->setObjectName(QStringLiteral("LabelDisclaimer"));
    LabelDisclaimer->setWordWrap(true);
    LabelDisclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    // OK is the default button and accepts the dialog. With no close box on the frame, it is the
    // dialog's only button.
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    // The icon stands at the frame's top left, beside the centred program text.
    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addWidget(LabelAbout, 1);
    auto* frame = new QVBoxLayout(Frame1);
    // The stretch factors 4095 and 2415 split the frame's height between the icon-and-text row and
    // the disclaimer in that proportion.
    frame->addLayout(top, 4095);
    frame->addWidget(LabelDisclaimer, 2415);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Frame1, 1);
    outer->addWidget(okButton, 0, Qt::AlignHCenter);

    // A logical DPI of zero or less falls back to 96, so the fixed size is never computed from a
    // non-positive DPI.
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    setFixedSize(twipsToPixels(7905, dpi), twipsToPixels(7800, dpi));

    // The load event.
    eventStep(app, "FormABOUT_Load", [&] {
        MiscCenterForm(app, *this);
        MiscLoadIcon(app, *this);
        installHelpKey(app, *this, QStringLiteral("FormABOUT"));
        // This runs after MiscLoadIcon in the same step, so it reads whatever window icon that
        // call left and draws it at 32 by 32 pixels.
        Image1->setPixmap(windowIcon().pixmap(32, 32));
    });
}

QString AboutBox::aboutText(const App& app)
{
    // Every line ends in CR LF. The program name is the executable's base name, and the version is
    // formatted by messageNumber.
    const QString crlf = QStringLiteral("\r\n");
    QString t;
    t += QStringLiteral("Program %1 v. %2").arg(app.exeBaseName, messageNumber(app.state.ProgramVersionNumber)) + crlf;
    t += QStringLiteral("32 Bit for Windows NT") + crlf;
    t += crlf;
    t += QStringLiteral("Usage database and real time usage log of the electron microprobe laboratory") + crlf;
    t += QStringLiteral("Written for the laboratory's Linux workstations with Qt and SQLite") + crlf;
    t += QStringLiteral("Thanks to the microprobe users whose runs shaped the usage reports") + crlf;
    t += crlf;
    t += QStringLiteral("Support: the microprobe laboratory staff, at the instrument or through the "
                        "laboratory's help desk") + crlf;
    return t;
}

QString AboutBox::disclaimerText()
{
    return QStringLiteral(
        "THIS PROGRAM IS PROVIDED AS IS, WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED. THE USAGE "
        "FIGURES IT REPORTS ARE ONLY AS GOOD AS THE RECORDS IN THE DATABASE.\r\n\r\n"
        "IN NO EVENT SHALL THE AUTHORS OR THE LABORATORY BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER "
        "LIABILITY ARISING FROM THE USE OF THIS PROGRAM, INCLUDING BILLING BASED ON ITS REPORTS.");
}

void AboutBox::showEvent(QShowEvent* e)
{
    eventStep(app_, "FormABOUT_Activate", [&] {
        LabelAbout->setText(aboutText(app_));
        LabelDisclaimer->setText(disclaimerText());
    });
    // The labels are filled before the base handler runs, so the dialog appears with its texts
    // already in place.
    QDialog::showEvent(e);
}

void showAboutBox(App& app)
{
    eventStep(app, "menuHelpAboutTARVEX_Click", [&] {
        AboutBox box(app, gui(app).mainForm);
        // The activation fills the labels; a scripted port never shows the box.
        box.LabelAbout->setText(AboutBox::aboutText(app));
        box.LabelDisclaimer->setText(AboutBox::disclaimerText());
        app.ui.execModal(box);
    });
}

}  // namespace tarvex
