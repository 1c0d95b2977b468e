// The setup flow's port step: who holds the port and what to do about it, in the words the
// conflict dialog uses. Its values are inputs of its own, so the preview can show made-up holders.
import QtQuick
import QtQuick.Layouts

SetupStep {
    id: root
    property string processName
    property string processUser
    property bool isSameUser: true
    property bool isVymora: false
    property int port: 5901
    property bool killFailed: false
    property bool killSuccess: false
    property string killCommand
    readonly property bool resolved: atDone
    readonly property alias model: words

    signal primaryClicked()

    visible: highlighted
    opacity: highlighted ? 1 : 0
    isWarning: !killSuccess && !resolved
    complete: killSuccess || resolved
    busy: !loading && !killSuccess && !resolved
    showContent: !loading && !killSuccess && !resolved
    showContinue: killSuccess || resolved
    continueText: resolved ? "Get Started" : "Continue"
    title: resolved ? "Successfully Started" : words.headline
    description: resolved ? [] : words.paragraphs
    buttonText: words.actionText
    doneText: ""
    onButtonClicked: primaryClicked()
    onContinueClicked: primaryClicked()

    PortConflictModel {
        id: words
        processName: root.processName
        processUser: root.processUser
        isSameUser: root.isSameUser
        isOurs: root.isVymora
        port: root.port
        killFailed: root.killFailed
        killSuccess: root.killSuccess
        busy: root.loading
        killCommand: root.killCommand
    }

    ColumnLayout {
        objectName: "failedBlock"
        Layout.fillWidth: true
        Layout.topMargin: 12
        spacing: 6
        visible: root.killFailed && !root.loading

        VyLabel {

            wrapMode: Text.Wrap
            Layout.fillWidth: true
            style: "h2"
            content: words.failedHeadline
            opacity: 0.9
        }
        VyLabel {
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            style: "h4"
            content: words.failedReport
            opacity: 0.5
        }
        Item { Layout.preferredHeight: 4 }
        VyLabel {
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            style: "h4"
            content: words.failedHowTo
            opacity: 0.5
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.preferredHeight: command.implicitHeight + 12
            radius: 4
            color: Qt.rgba(0, 0, 0, 0.3)

            // The command in the type role's size, in a monospaced family: it is read and typed, not
            // skimmed. It is the holder's own text, so it is never read as markup.
            Text {
                id: command
                objectName: "killCommand"
                x: 6
                y: 6
                width: parent.width - 12
                text: root.killCommand
                textFormat: Text.PlainText
                color: "#ff8800"
                font.family: "Menlo"
                font.pixelSize: skin.type["h4"].pixelSize
                font.weight: skin.type["h4"].weight
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}
