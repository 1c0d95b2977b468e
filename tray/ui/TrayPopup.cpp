#include "tray/ui/TrayPopup.h"

const char *popupReasonName(TrayPopup::Reason reason)
{
    switch (reason) {
    case TrayPopup::IconClick:
        return "icon-click";
    case TrayPopup::SecondInstance:
        return "second-instance";
    case TrayPopup::AppRequest:
        return "app-request";
    case TrayPopup::LostForeground:
        return "lost-foreground";
    case TrayPopup::OtherWindow:
        return "other-window";
    default:
        return "shutdown";
    }
}
