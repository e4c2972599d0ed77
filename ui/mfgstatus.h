#pragma once
// Status window of the command-file batch: one line per command-file line,
// with the commas of a result record shown as tabs.
#include <QString>
#include <QWidget>

class QTextEdit;

namespace TOVLensController {

class MFGStatus : public QWidget {
    Q_OBJECT
public:
    explicit MFGStatus(QWidget* parent = nullptr);
    ~MFGStatus() override;

    // Appends `s` as a new line, every "," shown as a tab. Callable from any
    // thread: off the window's thread the call is handed over and waits until
    // the text is in place.
    void PostString(const QString& s);

    QString Text() const;
    QTextEdit* txtOutput = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AppendOnOwnThread(const QString& s);
};

// The text PostString adds for `s`: commas become tabs, a line feed ends it.
QString MFGStatusLineFor(const QString& s);

}  // namespace TOVLensController
