// The Advanced window as a preferences sheet: two columns of check boxes, then the port field, Cancel
// and Apply at the bottom right. It edits a copy of the settings (the model) and hands the whole copy
// back on Apply. Launch at login and the icon position act at once: a registration with the system
// cannot be taken back on Cancel.
//
// The texts are plain style controls in the system palette, so the page is filled with that palette's
// window colour: the window itself is transparent and has no material behind it, and the skin's dark
// surface would put dark system text on a dark page.
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts

Window {
    id: win

    // The quietest a text may be on the palette's window colour and still be read.
    readonly property real quietText: 0.6
    // Two columns share the sheet between its side margins and the gap between them.
    readonly property int columnWidth: (width - 3 * 20) / 2
    readonly property string restartNote: "Applying changes will restart screen sharing and close active connections."

    width: 710
    height: sheet.implicitHeight
    color: "transparent"
    title: "Advanced"
    visible: backend.advShow

    function cancel() {
        background.forceActiveFocus()
        backend.advShow = false
    }

    function applyAndClose() {
        background.forceActiveFocus()
        backend.advShow = false
        adv.apply()
    }

    // Layouts place their items only when the window draws, and the root item takes the window's size
    // only when shown: laid out here, pass after pass until the height holds, the sheet has its full
    // height on the first frame instead of the window growing under it once on screen.
    function layOut() {
        for (let pass = 0; pass < 8; ++pass) {
            const before = sheet.implicitHeight
            contentItem.width = width
            contentItem.height = height
            polishTree(background)
            if (sheet.implicitHeight === before)
                return
        }
    }

    function polishTree(item) {
        item.ensurePolished()
        for (let i = 0; i < item.children.length; ++i)
            polishTree(item.children[i])
    }

    // The copy is taken before the first frame too, so the rows that depend on it are laid out with
    // the rest rather than after the window is on screen.
    Component.onCompleted: {
        backend.styleAdv(win)
        adv.snapshot()
        layOut()
    }

    onVisibleChanged: {
        if (!visible)
            return
        backend.refreshLaunchAtLogin()
        adv.snapshot()
        portField.text = String(adv.port)
        layOut()
        win.x = Screen.virtualX + Math.round((Screen.width - win.width) / 2)
        win.y = Screen.virtualY + Math.round((Screen.height - win.height) / 2)
        backend.showAdv(win)
        backend.centerAdv(win)
        win.raise()
    }

    onClosing: (close) => {
        close.accepted = false
        win.cancel()
    }

    // The login item can be switched off in the system's settings while the window is open.
    Timer {
        interval: 1500
        repeat: true
        running: win.visible && backend.launchAtLoginSupported
        onTriggered: backend.refreshLaunchAtLogin()
    }

    AdvancedModel {
        id: adv
    }

    // The style draws its boxes, discs and field a shade off the page and without an edge, so that on
    // a dark page an unchecked box read as a plain label. These are open shapes over the page with an
    // edge and a mark in the labels' own colour, the edge thinned, which stand out on whatever page
    // the system palette gives.
    component Indicator: Rectangle {
        property color ink
        property bool focused: false
        property color focusColour
        implicitWidth: 16
        implicitHeight: 16
        color: "transparent"
        border.width: focused ? 2 : 1
        border.color: focused ? focusColour : Qt.rgba(ink.r, ink.g, ink.b, 0.6)
    }

    component SheetBox: CheckBox {
        id: box
        indicator: Indicator {
            x: box.mirrored ? box.width - width - box.rightPadding : box.leftPadding
            y: box.topPadding + (box.availableHeight - height) / 2
            radius: 3
            ink: box.palette.windowText
            focused: box.visualFocus
            focusColour: box.palette.highlight

            // A tick: two strokes drawn into a picture, alike on every graphics path.
            Canvas {
                anchors.fill: parent
                visible: box.checked
                property string ink: String(box.palette.windowText)
                onInkChanged: requestPaint()
                onPaint: {
                    const g = getContext("2d")
                    g.reset()
                    g.strokeStyle = ink
                    g.lineWidth = 2
                    g.lineCap = "round"
                    g.lineJoin = "round"
                    g.beginPath()
                    g.moveTo(4, 8.5)
                    g.lineTo(7, 11.5)
                    g.lineTo(12, 4.5)
                    g.stroke()
                }
            }
        }
    }

    component SheetRadio: RadioButton {
        id: disc
        indicator: Indicator {
            x: disc.mirrored ? disc.width - width - disc.rightPadding : disc.leftPadding
            y: disc.topPadding + (disc.availableHeight - height) / 2
            radius: width / 2
            ink: disc.palette.windowText
            focused: disc.visualFocus
            focusColour: disc.palette.highlight

            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                visible: disc.checked
                color: disc.palette.windowText
            }
        }
    }

    // A check box that shows a value of the copy and writes it back when the user toggles it;
    // inverted, it shows and writes the value's opposite.
    component ModelBox: SheetBox {
        property QtObject copy
        property string key
        property bool inverted: false

        checked: copy && (inverted ? !copy[key] : copy[key])
        onToggled: {
            copy[key] = inverted ? !checked : checked
            checked = Qt.binding(() => copy && (inverted ? !copy[key] : copy[key]))
        }
    }

    component Note: Label {
        opacity: 0.6
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }

    component GroupTitle: Label {
        font.bold: true
    }

    Pane {
        id: background
        anchors.fill: parent
        padding: 0
        focusPolicy: Qt.ClickFocus

        // A click on the page takes the focus, so the port field lets go of it.
        MouseArea {
            anchors.fill: parent
            onClicked: background.forceActiveFocus()
        }

        ColumnLayout {
            id: sheet
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 47
                Layout.leftMargin: 20
                Layout.rightMargin: 20

                Label {
                    text: "Advanced"
                    font.pixelSize: 24
                    font.bold: true
                }
                Item {
                    Layout.fillWidth: true
                }
                // White as drawn: tinted to the palette's text, or a light page would swallow it.
                Image {
                    Layout.preferredWidth: 267
                    Layout.preferredHeight: 30
                    source: skin.tintedImage("ic_title", background.palette.windowText)
                    sourceSize: Qt.size(267, 30)
                    opacity: 0.75
                }
            }

            Note {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                visible: backend.clients > 0
                text: win.restartNote
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 15
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 20

                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: win.columnWidth
                    spacing: 20

                    ColumnLayout {
                        spacing: 5

                        GroupTitle {
                            text: "General"
                        }
                        SheetBox {
                            visible: backend.launchAtLoginSupported
                            text: "Open Halvorne Vare at login"
                            checked: backend.launchAtLogin
                            onToggled: {
                                backend.setLaunchAtLogin(checked)
                                checked = Qt.binding(() => backend.launchAtLogin)
                            }
                        }
                        ColumnLayout {
                            Layout.leftMargin: 20
                            Layout.topMargin: -3
                            spacing: 6
                            visible: backend.launchAtLoginSupported && backend.launchAtLoginNeedsApproval

                            Note {
                                text: "Waiting for permission to run in the background."
                            }
                            VyButton {
                                content: "Open Settings"
                                font.pixelSize: 11
                                onClicked: backend.openLoginItemSettings()
                            }
                        }
                        SheetBox {
                            text: "Remember Mac menu bar button position"
                            checked: backend.rememberIconPos
                            onToggled: {
                                backend.setRememberIconPos(checked)
                                checked = Qt.binding(() => backend.rememberIconPos)
                            }
                        }
                        ModelBox {
                            text: "Non-changing cursor appearance"
                            copy: adv
                            key: "crosshair"
                        }
                        ModelBox {
                            text: "Use Apple scaling algorithm"
                            copy: adv
                            key: "appleScale"
                        }
                        ModelBox {
                            text: "Use experimental video codec"
                            copy: adv
                            key: "videoCodec"
                        }
                    }

                    ColumnLayout {
                        spacing: 5

                        GroupTitle {
                            text: "Developer"
                        }
                        Note {
                            Layout.fillWidth: true
                            text: "These settings are intended for development use only."
                        }
                        ModelBox {
                            text: "Debug using external VNC client"
                            copy: adv
                            key: "compatibilityMode"
                        }
                        ModelBox {
                            text: "Render cursor on server"
                            copy: adv
                            key: "serverSideCursor"
                        }
                        ModelBox {
                            text: "Disable cursor shadow"
                            copy: adv
                            key: "forceRichCursor"
                        }
                        ModelBox {
                            visible: adv.compatibilityMode
                            text: "Disable smart compression"
                            copy: adv
                            key: "hyperJPG"
                            inverted: true
                        }
                        RowLayout {
                            visible: adv.compatibilityMode
                            spacing: 15

                            Repeater {
                                model: ["Color", "Grayscale", "Red"]
                                SheetRadio {
                                    required property string modelData
                                    required property int index
                                    text: modelData
                                    autoExclusive: false
                                    checked: adv.colorMode === index
                                    onToggled: {
                                        if (checked)
                                            adv.setColorMode(index)
                                        checked = Qt.binding(() => adv.colorMode === index)
                                    }
                                }
                            }
                        }
                    }
                }

                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: win.columnWidth
                    spacing: 20
                    visible: adv.compatibilityMode

                    Repeater {
                        model: [
                            {"title": "Keyboard", "boxes": [["Swap Command and Option", "swapModifiers"],
                                                            ["Clipboard synchronization", "clipboard"],
                                                            ["Sticky keys", "stickyKeys"]]},
                            {"title": "Mouse", "boxes": [["Reverse horizontal scrolling", "scrollInvertX"],
                                                         ["Reverse vertical scrolling", "scrollInvertY"],
                                                         ["Precision scrolling", "fineScrolling"]]}
                        ]
                        ColumnLayout {
                            required property var modelData
                            spacing: 5

                            RowLayout {
                                spacing: 3
                                GroupTitle {
                                    text: "Client"
                                    opacity: win.quietText
                                }
                                GroupTitle {
                                    text: "/"
                                    opacity: win.quietText
                                }
                                GroupTitle {
                                    text: modelData.title
                                }
                            }
                            Repeater {
                                model: modelData.boxes
                                ModelBox {
                                    required property var modelData
                                    text: modelData[0]
                                    copy: adv
                                    key: modelData[1]
                                }
                            }
                        }
                    }
                }
            }

            RowLayout {
                id: bottomBar
                Layout.fillWidth: true
                Layout.topMargin: 30
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.preferredHeight: bottomBar.implicitHeight + 15
                // The style's push buttons have no bezel margin to take back: no negative spacing.
                spacing: 0

                Item {
                    Layout.fillWidth: true
                }
                Label {
                    text: "Port"
                    opacity: win.quietText
                    font.bold: true
                    Layout.bottomMargin: 3
                    Layout.rightMargin: 9
                }
                TextField {
                    id: portField
                    objectName: "adv.port"
                    implicitWidth: 60
                    Layout.preferredWidth: 60
                    Layout.bottomMargin: 3
                    Layout.rightMargin: 11
                    horizontalAlignment: TextInput.AlignHCenter
                    validator: RegularExpressionValidator { regularExpression: adv.portPattern }
                    inputMethodHints: Qt.ImhDigitsOnly
                    onTextChanged: adv.takePort(text)
                    onActiveFocusChanged: if (activeFocus) adv.portAtEdit = adv.port
                    Keys.onPressed: (event) => adv.refuseKey(portField, event)
                    Accessible.name: "Port"
                    background: Rectangle {
                        readonly property color ink: portField.palette.windowText
                        implicitHeight: 24
                        radius: 3
                        color: "transparent"
                        border.width: portField.activeFocus ? 2 : 1
                        border.color: portField.activeFocus ? portField.palette.highlight
                                                            : Qt.rgba(ink.r, ink.g, ink.b, 0.6)
                    }
                }
                VyButton {
                    content: "Cancel"
                    Layout.preferredWidth: 86
                    onClicked: win.cancel()
                }
                VyButton {
                    content: "Apply"
                    // The default button: the style draws it in the accent, so it stands apart from Cancel.
                    highlighted: true
                    Layout.leftMargin: 6
                    Layout.preferredWidth: 86
                    onClicked: win.applyAndClose()
                }
            }
        }
    }
}
