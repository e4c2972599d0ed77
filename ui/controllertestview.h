#pragma once
// The UART test window: start and stop the adapter's self-test and watch its
// totals, drawn from the UART test controller's state (lens/uarttest.h).
// Closing it only hides it, so the next opening shows its last numbers; the
// test goes on in the adapter while it is hidden.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace TOVLensController {

class UartTestControl;
struct UartTestState;

class ControllerTestView : public QDialog {
    Q_OBJECT
public:
    ControllerTestView(UartTestControl& test, QWidget* parent = nullptr);

    // The three numbers with the system's thousands separator, 0 empty.
    void UpdateControllerTest(long long total, int uart01, int uart23);

    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QLineEdit* txtTotalTests = nullptr;
    QLineEdit* txtUART01Fails = nullptr;
    QLineEdit* txtUART23Fails = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace TOVLensController
