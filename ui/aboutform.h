#pragma once
// The "About" box: the maker's logo, the program version and a link to the
// maker's web site.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace TOVLensController {

class x_AboutForm : public QDialog {
    Q_OBJECT
public:
    // `version` is the application version without the leading "V";
    // `webAddress` is shown as the link text.
    x_AboutForm(const QString& version, const QString& webAddress, QWidget* parent = nullptr);

    QLabel* picLogo = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblWebSite = nullptr;
    QPushButton* cmdOK = nullptr;

signals:
    // The logo or the link was clicked.
    void WebSiteRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace TOVLensController
