// How the elevated USB driver install ended. After a good install the tablet has to be reconnected
// from its Doro app before it shows the accessory interface the driver binds to; after a failed one
// the user gets the exact command to run by hand.
import QtQuick

VyDialog {
    id: notice

    readonly property bool failed: backend.usbNoticeFailed
    readonly property string supportAddress: "support@halvorne.example"

    a11yId: "usbnotice"
    shown: backend.usbNoticeShow
    heading: failed ? "The USB driver couldn't be installed." : "USB driver installed"
    primaryText: "OK"

    onPrimary: backend.dismissUsbNotice()
    onDismissed: backend.dismissUsbNotice()

    DialogFit { dialog: notice }
    VyWrap {
        visible: !notice.failed
        textFormat: Text.RichText
        con: "Reconnect your ZT-4 and open the <b>Doro</b> app on it to " + "finish setting up the cable."
    }
    VyCommand {
        visible: notice.failed
        lines: ["Please report this problem to " + "<b>" + notice.supportAddress + "</b>.",
                "<b>Install it manually:</b> open Command Prompt as an "
                + "administrator and run this command."]
        command: backend.usbNoticeCommand
    }
}
