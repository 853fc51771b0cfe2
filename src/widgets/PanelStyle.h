#pragma once

#include <QProxyStyle>

// The platform's style, with the menu bar's overflow arrows taken from the pictures built
// into the style. The style's own icons for them are image files, and opening the first of
// those made the image reader load every image-format plugin on the machine at start-up.
class PanelStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
