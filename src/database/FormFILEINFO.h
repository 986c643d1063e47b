#pragma once
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tarvex {

class App;

// The File Information dialog: shows a database's File row with its name and
// dates and edits User, Title, Description and the three custom texts.
class FormFILEINFO : public QDialog {
    Q_OBJECT
public:
    explicit FormFILEINFO(App& app, QWidget* parent = nullptr);

    QLabel* LabelFileName;
    QLabel* LabelVersion;
    QLabel* LabelType;
    QLineEdit* TextUser;
    QLineEdit* TextTitle;
    QLabel* LabelCustom1;
    QLineEdit* TextCustom1;
    QLabel* LabelCustom2;
    QLineEdit* TextCustom2;
    QLabel* LabelCustom3;
    QLineEdit* TextCustom3;
    QPlainTextEdit* TextDescription;
    QLabel* LabelDateCreated;
    QLabel* LabelDateModified;
    QLabel* LabelLastUpdated;
    QPushButton* Command1;  // OK
    QPushButton* Command2;  // Cancel

    void clickOk();
    void clickCancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onUserChanged(const QString& text);

    App& app_;
};

void FileInfoLoad(App& app, int type, QString& fileName);
void FileInfoSave(App& app);
void UserGetLastRecord(App& app, const QString& userName, FormFILEINFO& form);

}  // namespace tarvex
