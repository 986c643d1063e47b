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
class FileInformationDialog : public QDialog {
    Q_OBJECT
public:
    explicit FileInformationDialog(App& app, QWidget* parent = nullptr);

    QLabel* databaseFileValue;
    // The file the texts are saved to: the one shown, or the temporary file
    // a new database is made in before it takes the shown name.
    QString savedTo;
    QLabel* versionValue;
    QLabel* typeValue;
    QLineEdit* userEdit;
    QLineEdit* titleEdit;
    QLabel* customCaption1;
    QLineEdit* customEdit1;
    QLabel* customCaption2;
    QLineEdit* customEdit2;
    QLabel* customCaption3;
    QLineEdit* customEdit3;
    QPlainTextEdit* descriptionEdit;
    QLabel* dateCreatedValue;
    QLabel* dateModifiedValue;
    QLabel* lastUpdatedValue;
    QPushButton* okButton;  // OK
    QPushButton* cancelButton;  // Cancel

    void clickOk();
    void clickCancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onUserChanged(const QString& text);

    App& app_;
};

void FileInfoLoad(App& app, int type, QString& fileName, const QString& shownAs = {});
void FileInfoSave(App& app);
void UserGetLastRecord(App& app, const QString& userName, FileInformationDialog& form);

}  // namespace tarvex
