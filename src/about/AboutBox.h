#pragma once

#include "widgets/Twips.h"

#include "SysInfo.h"

#include <QDialog>
#include <memory>

class QLabel;
class QtToolkit;

// frmAbout: the program's title, version and notices, and the System Information launcher.
// Fixed size, opened at a fixed place on the screen; OK, Enter, Esc and Close end it.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    // Uses the system registry, starts programs for real and shows real message boxes.
    explicit AboutBox(QWidget* parent = nullptr);
    // Uses the given registry, program starter, file check and message boxes.
    explicit AboutBox(QWidget* parent, Registry& registry, SysInfoStarter::StartProgram start,
                      SysInfoStarter::FileExists fileExists, Toolkit& toolkit);
    ~AboutBox() override;

    // Twips as laid out to pixels at 96 pixels per inch.
    static int px(int twips) { return twips::px(twips); }

private:
    void setUpWindow();
    void build();
    QWidget* addIcon();
    void addButtons(QWidget* icon);
    void loadTexts();

    std::unique_ptr<Registry> m_ownRegistry;
    std::unique_ptr<QtToolkit> m_ownToolkit;
    SysInfoStarter m_sysInfo;
    QLabel* m_title = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_disclaimer = nullptr;
};
