#pragma once
// Status window of the command-file batch: one line per command-file line,
// with the commas of a result record shown as tabs.
#include <QString>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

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
    struct PendingLine {
        QString text;
        bool done = false;
    };

    void AppendOnOwnThread(const QString& s);
    Q_INVOKABLE void AppendPendingLines();

    // Lines handed over from other threads, appended on the window's thread.
    // The hand-over is our own lock and condition, so a caller waits exactly
    // until its line is in the text box. Callers keep the state alive, so a
    // window released while one waits only releases it.
    struct HandOver {
        std::mutex lock;
        std::condition_variable done;
        std::deque<std::shared_ptr<PendingLine>> pending;
        bool closing = false;
    };
    std::shared_ptr<HandOver> m_handOver = std::make_shared<HandOver>();
};

// The text PostString adds for `s`: commas become tabs, a line feed ends it.
QString MFGStatusLineFor(const QString& s);

}  // namespace TOVLensController
