#pragma once

#include "widgets/Twips.h"

#include "control/Panel.h"

#include <QMainWindow>
#include <QPointer>
#include <array>

class AboutBox;
class Controller;
class LampShape;
class PanelDisplayEdit;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

// The hand panel, frmVEK. It shows what the controller publishes and forwards every click
// and shortcut key to it; it holds no state of the wheel itself.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Controller& controller, QWidget* parent = nullptr);

    // Window geometry is designed in twips: 15 twips make one pixel at 96 dpi.
    static int px(int twips) { return twips::px(twips); }
    static constexpr int ClientWidthTwips = 3744;
    static constexpr int ClientHeightTwips = 5400;

    QAction* action(MenuItem item) const { return m_actions[int(item)]; }
    AboutBox* aboutBox() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    QMenu* addMenu(const char* name, const QString& caption);
    QAction* addItem(QMenu* menu, MenuItem item, const char* name, const QKeySequence& key);
    void buildPanel(QWidget* client);
    void buildLabels(QWidget* client);
    void buildButtons(QWidget* client);
    void buildBottom(QWidget* client);
    void setTabOrder();
    void wireIntents();
    void wireMenus();
    void showPanel();
    void showMenus(const Panel& panel);
    void openAboutBox();

    Controller& m_controller;
    std::array<QAction*, MenuItemCount> m_actions{};
    PanelDisplayEdit* m_display = nullptr;
    QLineEdit* m_replyText = nullptr;
    QLineEdit* m_checkLink = nullptr;
    LampShape* m_lamp = nullptr;
    QLabel* m_lblConnect = nullptr;
    QFrame* m_onOff = nullptr;
    QPushButton* m_onButton = nullptr;
    QPushButton* m_offButton = nullptr;
    QPushButton* m_renameFilters = nullptr;
    QPushButton* m_defineFilters = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_home = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPointer<AboutBox> m_about;
};
