// The window's side of the lens session (lens/lenssession.h; the core owns
// it): the session's state drawn on the status panel, the lens chooser's
// choice as its intent, and the poll's creation and end at start-up and
// shut-down.
#include "ui/form/mainform.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "ui/customcontrols.h"

namespace TOVLensController {

void MainForm::BindLensSession(LensSession& lens) {
    connect(&lens, &LensSession::StateChanged, this, [this](const LensState& s) { ShowLensState(s); });
    connect(&lens, &LensSession::TitleChanged, this, [this](const QString& title) { setWindowTitle(title); });
    connect(cmbLenses, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_core->Lens()->ChooserSelectionChanged(index); });
}

void MainForm::ShowLensState(const LensState& s) {
    if (txtLensType->text() != s.lensText) {
        txtLensType->setText(s.lensText);
        txtLensType->setCursorPosition(0);
    }
    QStringList names;
    for (const QString& n : s.choices) names << n;
    {
        // Filling the chooser is not a choice of the user's.
        const QSignalBlocker quiet(cmbLenses);
        QStringList shown;
        for (int i = 0; i < cmbLenses->count(); ++i) shown << cmbLenses->itemText(i);
        if (shown != names) {
            cmbLenses->clear();
            cmbLenses->addItems(names);
        }
        if (cmbLenses->currentIndex() != s.chosen && s.chosen < cmbLenses->count())
            cmbLenses->setCurrentIndex(s.chosen);
    }
    cmbLenses->setVisible(s.chooserShown);
    lblChooseLens->setVisible(s.chooserShown);
    txtLensType->setVisible(!s.chooserShown);
    grpFocus->setEnabled(s.controlsEnabled);
    grpAperture->setEnabled(s.controlsEnabled);
    cmdDistanceStops->setEnabled(s.distanceStopsEnabled);
    cmdCollimateLens->setEnabled(s.collimationEnabled);
    lblManualFocus->setVisible(s.manualFocus);
}

}  // namespace TOVLensController
