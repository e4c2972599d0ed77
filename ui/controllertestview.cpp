/*
 * Shows the running totals of the UART test and passes the Start and Stop buttons on to the test
 * object. The dialog keeps no counts of its own: each StateChanged signal brings a full state,
 * which UpdateControllerTest() formats into the three boxes. Closing the window only hides it, so
 * the connections stay and the boxes go on following the test.
 */
#include "ui/controllertestview.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include "lens/uarttest.h"

namespace TOVLensController {

namespace {

// Taking the separator into a QString works whether Qt returns a QChar or a QString. Only its
// first character is used, and a comma stands in when the locale has none.
QChar GroupSeparator() {
    const QString s = QLocale().groupSeparator();
    return s.isEmpty() ? QLatin1Char(',') : s.front();
}

// The box is read-only but not disabled, so its count can still be selected and copied. The parent
// owns it.
QLineEdit* CountBox(QWidget* parent, const char* name, const QString& tip) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setReadOnly(true);
    box->setToolTip(tip);
    // Room for a roll-over count in the millions with its separators.
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0,000,000,000")) + 12);
    return box;
}

}  // namespace

// `test` is kept by reference in the button handlers, so it must outlive their use. The dialog
// neither owns it nor starts it.
ControllerTestView::ControllerTestView(UartTestControl& test, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ControllerTestView"));
    setWindowTitle(QStringLiteral("Lens Controller Test"));
    if (parent) setWindowIcon(parent->windowIcon());

    btnStart = new QPushButton(QStringLiteral("Start"), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setToolTip(QStringLiteral("Press to start or restart the lens controller UART test."));
    btnStop = new QPushButton(QStringLiteral("Stop"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setToolTip(QStringLiteral("Press to stop the controller UART test."));
    txtTotalTests = CountBox(this, "txtTotalTests",
                             QStringLiteral("Total tests, each test is one byte written and read from each chip."));
    txtUART01Fails = CountBox(this, "txtUART01Fails", QStringLiteral("Failures for UART 0/1 chip."));
    txtUART23Fails = CountBox(this, "txtUART23Fails", QStringLiteral("Failures for UART 2/3 chip."));

    auto* grid = new QGridLayout(this);
    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    grid->addWidget(label("label1", QStringLiteral("Total Tests")), 0, 0);
    grid->addWidget(txtTotalTests, 0, 1);
    grid->addWidget(label("label2", QStringLiteral("UART 0/1 Failures")), 1, 0);
    grid->addWidget(txtUART01Fails, 1, 1);
    grid->addWidget(label("label3", QStringLiteral("UART 2/3 Failures")), 2, 0);
    grid->addWidget(txtUART23Fails, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnStart);
    buttons->addWidget(btnStop);
    grid->addLayout(buttons, 3, 0, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // Passing `this` as the context ends the connection when the dialog is destroyed.
    connect(btnStart, &QPushButton::clicked, this, [&test] { test.Start(); });
    connect(btnStop, &QPushButton::clicked, this, [&test] { test.Stop(); });
    connect(&test, &UartTestControl::StateChanged, this,
            [this](const UartTestState& s) { UpdateControllerTest(s.total, s.fails01, s.fails23); });
    // The signal reports changes only, so the boxes are filled once from the present state;
    // otherwise they would stay empty until the next change. The boxes must exist by now.
    UpdateControllerTest(test.State().total, test.State().fails01, test.State().fails23);
}

// Fetches the separator on each update, so a change of the default locale shows with the next
// count.
void ControllerTestView::UpdateControllerTest(long long total, int uart01, int uart23) {
    const QChar sep = GroupSeparator();
    txtTotalTests->setText(FormatCount(total, sep));
    txtUART01Fails->setText(FormatCount(uart01, sep));
    txtUART23Fails->setText(FormatCount(uart23, sep));
}

// Ignoring the event keeps Qt from closing the dialog itself; it is hidden instead and can be
// shown again with current counts. Stop() is not called, so a running test goes on.
void ControllerTestView::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

}  // namespace TOVLensController
