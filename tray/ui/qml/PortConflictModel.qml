// What a port conflict means, in words: the dialog and the setup flow's port step both read their
// sentences here, so the two shapes never tell the user different stories. It has no layout.
// The inputs follow the backend; the setup preview binds its own sample values over them.
import QtQuick

QtObject {
    id: model

    property string processName: backend.conflictProcessName
    property string processUser: backend.conflictProcessUser
    property bool isSameUser: backend.conflictIsSameUser
    property bool isOurs: backend.conflictIsVymora
    property int port: backend.conflictPort
    property bool killFailed: backend.conflictKillFailed
    property bool killSuccess: backend.conflictKillSuccess
    property bool busy: backend.portConflictLoading
    property string killCommand: backend.conflictKillCommand

    // The program runs on Windows: the machine is a PC, and ending a process asks no password.
    readonly property string machine: "PC"
    readonly property string supportAddress: "support@halvorne.example"

    // The holder's name and account come from another process: shown as written, never as markup.
    readonly property string name: markup.escapeHtml(processName)
    readonly property string user: markup.escapeHtml(processUser)
    // Never shown: it lends the component library's escaping.
    readonly property VyLabel markup: VyLabel { visible: false }

    readonly property string headline: {
        if (killSuccess)
            return "Other app closed"
        if (isOurs && isSameUser)
            return "There are two copies of Halvorne Vare running"
        if (isOurs)
            return "Another user has Halvorne Vare open"
        return "Another app prevented Halvorne Vare from starting"
    }

    // No story below has more paragraphs than this.
    readonly property int mostParagraphs: 3
    readonly property var paragraphs: {
        if (killSuccess)
            return []
        if (!isOurs && isSameUser)
            return ["The app <b>\"" + name + "\"</b> is using network port <b>" + port
                    + "</b>, which Halvorne Vare needs in order to work properly.",
                    "To continue, you can force quit the other app. <b>Note that unsaved "
                    + "changes in \"" + name + "\" might be lost.</b>"]
        if (!isOurs)
            return ["The app <b>\"" + name + "\"</b>, opened by user <b>" + user + "</b>, uses network port <b>"
                    + port + "</b>, which Halvorne Vare needs in order to work properly.",
                    "To continue, you can force quit the other user's app. <b>" + "Unsaved"
                    + " changes in \"" + name + "\" might be lost.</b>"]
        if (isSameUser)
            return ["Another copy of Halvorne Vare on this " + machine + " is already open.",
                    "Didn't expect this error? Please report this problem to " + "<b>" + supportAddress + "</b>.",
                    "Continuing here will quit the other Halvorne Vare app."]
        return ["User <b>" + user + "</b> already opened Halvorne Vare on this " + machine
                + ". Currently, only one user at a time can use the app.",
                "If you'd like to control Halvorne Vare here, continuing will quit the "
                + "other account's app and swap the server over to this account."]
    }

    // Ending a second copy of ourselves loses nothing, so it is not worded as a force quit.
    readonly property string actionText: isOurs ? "Continue" : "Force quit other app"
    readonly property string failedHeadline: "The other app couldn't be closed."
    readonly property string failedReport: "Please report this problem to " + "<b>" + supportAddress + "</b>."
    readonly property string failedHowTo: "<b>Continue manually:</b> open Command Prompt and run this command, then click Retry."
}
