// Another process holds the server's port: who it is, ending it, and what follows. Closing the dialog
// only puts it away; the conflict and the stopped server stay until the user acts.
import QtQuick

VyDialog {
    id: dialog

    // Done is checked first: a kill that failed and then worked is done.
    readonly property string stage: conflict.killSuccess ? "done" : conflict.killFailed ? "failed" : "explain"
    property PortConflictModel conflict: PortConflictModel {}

    a11yId: "conflict"
    shown: backend.portConflictShow
    heading: stage === "failed" ? conflict.failedHeadline : conflict.headline
    primaryText: stage === "done" ? "Continue" : stage === "failed" ? "Retry" : conflict.actionText
    secondaryText: stage === "done" ? "" : "Not now"
    primaryEnabled: !conflict.busy
    secondaryEnabled: !conflict.busy

    onPrimary: {
        if (stage === "done")
            backend.confirmKillSuccess()
        else if (stage === "failed")
            backend.retryFromPortConflict()
        else
            backend.killConflictingProcess()
    }
    onSecondary: backend.dismissPortConflict()
    onDismissed: backend.dismissPortConflict()

    DialogFit { dialog: dialog }
    // A fixed count of paragraphs, shown or hidden, never made anew: Qt's layouts keep an item taken
    // out of them until their next polish, and a hidden window is never polished, so a resize at
    // show time would arrange paragraphs already deleted.
    Repeater {
        model: conflict.mostParagraphs
        VyWrap {
            required property int index
            readonly property var shown: dialog.stage === "explain" ? conflict.paragraphs : []
            visible: index < shown.length
            textFormat: Text.RichText
            con: index < shown.length ? shown[index] : ""
        }
    }
    VyCommand {
        visible: dialog.stage === "failed"
        lines: [conflict.failedReport, conflict.failedHowTo]
        command: conflict.killCommand
    }
    VyWrap {
        visible: dialog.stage === "done"
        con: "Starting Halvorne Vare again."
    }
}
