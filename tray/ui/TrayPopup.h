#pragma once
// The tray popup's controller: why it opens and closes, with a fixed name per reason for the logs and
// the UI trace.

class TrayPopup
{
public:
    enum Reason { IconClick = 0, SecondInstance = 1, AppRequest = 2, LostForeground = 3, OtherWindow = 4, Shutdown = 5 };
};

// "icon-click", "second-instance", "app-request", "lost-foreground", "other-window", and "shutdown"
// for Shutdown and any larger value.
const char *popupReasonName(TrayPopup::Reason reason);
