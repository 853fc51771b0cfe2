/*
 * Holds what the window shows as plain values: a new Panel starts with the designed texts and
 * menus, and its comparison takes in every member, the menus included, so two states can be
 * compared whole.
 */
#pragma once

#include <QString>
#include <array>
#include <cstdint>

// What the window shows of the controller. The controller writes it and announces every
// change; the window only mirrors it.
enum class MenuItem {
    Connect,
    Disconnect,
    Exit,
    WheelID,
    Filter1,
    Filter2,
    Filter3,
    Filter4,
    Filter5,
    Home,
    SelectCommPort,
    ReadFilterData,
    SetupFilters,
    AboutBox,
};
// Counted from the last enumerator, so an item added after AboutBox would get no place in the
// menus array.
inline constexpr int MenuItemCount = int(MenuItem::AboutBox) + 1;

// Relies on Filter1 to Filter5 being consecutive and on a number from 1 to 5: 3 gives Filter3, but
// 6 would give Home.
inline MenuItem filterMenuItem(int filterNumber) {
    return MenuItem(int(MenuItem::Filter1) + filterNumber - 1);
}

struct MenuState {
    QString caption;
    bool enabled = true;

    bool operator==(const MenuState&) const = default;
};

inline constexpr std::uint32_t RgbBlack = 0x000000;
inline constexpr std::uint32_t RgbRed = 0xFF0000;

struct Panel {
    QString displayText = QStringLiteral("  V E K     ");
    QString replyText = QStringLiteral("Text1"); // the hidden txtVEKoutput
    bool warningVisible = false;
    bool busyPointer = false;
    QString connectCaption = QStringLiteral("CONNECT");
    std::uint32_t lampRgb = RgbBlack;
    bool onButtonVisible = true;
    bool offButtonVisible = true;
    bool renameFiltersVisible = true;
    bool defineFiltersVisible = true;
    std::array<MenuState, MenuItemCount> menus = designedMenus();

    static std::array<MenuState, MenuItemCount> designedMenus();

    bool operator==(const Panel&) const = default;
};
