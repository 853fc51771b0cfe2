/*
 * Supplies the captions a new Panel's menus start with, in the order of MenuItem, and leaves each
 * entry enabled by default.
 */
#include "Panel.h"

std::array<MenuState, MenuItemCount> Panel::designedMenus() {
    // With a row left out this still compiles, and the last entry gets an empty caption.
    return {{
        {QStringLiteral("&Connect")},
        {QStringLiteral("&Disconnect")},
        {QStringLiteral("E&xit")},
        {QStringLiteral("Wheel I.D.")},
        {QStringLiteral("&1")},
        {QStringLiteral("&2")},
        {QStringLiteral("&3")},
        {QStringLiteral("&4")},
        {QStringLiteral("&5")},
        {QStringLiteral("&Home")},
        {QStringLiteral("Select Comm &Port")},
        {QStringLiteral("&Read Filter Data")},
        {QStringLiteral("&Setup Filters")},
        {QStringLiteral("&About . . .")},
    }};
}
