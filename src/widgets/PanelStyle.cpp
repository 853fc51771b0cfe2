/*
 * Draws the two tool bar extension icons from the base style's pixmaps and leaves every other icon
 * to the proxied style.
 */
#include "PanelStyle.h"

#include <QIcon>

QIcon PanelStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                               const QWidget* widget) const {
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
        return QIcon(baseStyle()->standardPixmap(icon, option, widget));
    return QProxyStyle::standardIcon(icon, option, widget);
}
