// The Advanced window as a Windows 11 settings page: one scrolling column of cards under section
// titles, with Cancel and Apply pinned in the footer. It edits a copy of the settings (the model) and
// hands the whole copy back on Apply; every other way out is Cancel. Only launch at sign-in acts at
// once, because a registration with the system cannot be taken back on Cancel.
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import ".."

Window {
    id: win

    // The page's natural height; the window never grows past its room and scrolls instead.
    readonly property int pageHeight: Math.ceil(caption.implicitHeight + heading.implicitHeight
                                                + heading.Layout.topMargin + scroller.Layout.topMargin
                                                + page.implicitHeight + footerLeast)
    // The footer fills whatever height is left, so its own implicit height says nothing of its least.
    readonly property int footerLeast: skin.metric.footerDivider + skin.metric.footerHeight
    readonly property string restartNote: "Applying changes will restart screen sharing and close active connections."

    title: skin.word.advanced
    color: skin.windowFill
    visible: false

    function open() {
        backend.refreshLaunchAtLogin()
        adv.snapshot()
        portField.text = String(adv.port)
        room.measure()
        layOut()
        win.visible = true
        backend.showAdv(win)
        win.raise()
    }

    // Layouts place their items only when the window draws, and a wrapping description grows only
    // once its card has its width; the root item itself takes the window's size only when shown. Laid
    // out here at the window's size, pass after pass until the height holds, the page has its full
    // height before the window is shown, instead of the window growing on screen after its first frame.
    function layOut() {
        for (let pass = 0; pass < 8; ++pass) {
            const before = pageHeight
            contentItem.width = width
            contentItem.height = height
            polishTree(frame)
            if (pageHeight === before)
                return
        }
    }

    function polishTree(item) {
        item.ensurePolished()
        for (let i = 0; i < item.children.length; ++i)
            polishTree(item.children[i])
    }

    function cancel() {
        backend.advShow = false
    }

    function applyAndClose() {
        backend.advShow = false
        adv.apply()
    }

    Component.onCompleted: {
        backend.styleAdv(win)
        // The style clears a frameless window to transparent; this page clears to its skin's fill,
        // opaque where the desktop cannot compose a translucent window, so that the rows a switch
        // adds never show a frame of anything but the skin before the page reaches them.
        win.color = Qt.binding(() => skin.windowFill)
        if (backend.advShow)
            open()
        else
            room.measure()
    }

    onClosing: (close) => {
        close.accepted = false
        cancel()
    }

    Connections {
        target: backend
        function onAdvShowChanged() {
            if (backend.advShow)
                win.open()
            else
                win.visible = false
        }
    }

    // The login item can be switched off in the system's settings while the window is open.
    Timer {
        interval: 1500
        repeat: true
        running: win.visible && backend.launchAtLoginSupported
        onTriggered: backend.refreshLaunchAtLogin()
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: win.cancel()
    }

    // The style's own controls (the port field, the colour box) draw from a palette whose defaults are
    // light; they take the skin's colours, so the dark page has no white boxes.
    Item {
        id: controlColours
        visible: false
        palette.base: skin.color.fill
        palette.text: skin.color.text
        // The field's edge: the strong stroke of switches, which stands out 3:1 from either page.
        palette.mid: skin.color.switchBorder
        palette.dark: skin.color.textSecondary
        palette.button: skin.color.fill
        palette.buttonText: skin.color.text
        palette.window: skin.color.surface
        palette.windowText: skin.color.text
        palette.light: skin.color.fillHover
        palette.highlight: skin.color.accent
        palette.highlightedText: skin.color.textOnAccent
    }

    AdvancedModel {
        id: adv
    }

    VyRoom {
        id: room
        window: win
        edge: skin.metric.sheetEdge
        wantWidth: skin.metric.sheetWidth
        leastWidth: skin.metric.sheetWidth
        wantHeight: 4 * Math.floor(Math.min(win.pageHeight, room.room.height) / 4)
        // Rows that come and go with a switch leave the window where it is: the next click lands on
        // the row it was aimed at.
        keepsTop: true
        grid: 4
    }

    // The window has no frame: the surface is its shape.
    Rectangle {
        anchors.fill: parent
        color: skin.surfaceFill
        radius: skin.metric.surfaceRadius
    }

    ColumnLayout {
        id: frame
        anchors.fill: parent
        spacing: 0

        VyCaption {
            id: caption
            Layout.fillWidth: true
            window: win
            title: skin.word.advanced
            glyph: "settings"
            a11yId: "adv.caption"
            onClosed: win.cancel()
        }

        ColumnLayout {
            id: heading
            Layout.fillWidth: true
            Layout.topMargin: skin.metric.sheetPad
            Layout.leftMargin: skin.metric.sheetPad
            Layout.rightMargin: skin.metric.sheetPad
            spacing: skin.metric.sectionBelow

            RowLayout {
                Layout.fillWidth: true
                spacing: skin.metric.sheetPad

                VyLabel {
                    id: headingLabel
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    style: "title"
                    content: skin.word.advanced
                    elide: Text.ElideRight
                }

                // Hung from its baseline (row 25 of 30) on the heading's.
                Item {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: Math.round(headingLabel.baselineOffset) - 25
                    implicitWidth: 267
                    implicitHeight: 30
                    opacity: 0.75

                    Image {
                        id: wordmark
                        anchors.fill: parent
                        source: skin.effects ? "qrc:/ic_title.png"
                                             : skin.tintedImage("ic_title", skin.color.text)
                        sourceSize: Qt.size(267, 30)
                        visible: !tint.active
                    }
                    VyTint {
                        id: tint
                        anchors.fill: parent
                        source: wordmark
                        color: skin.color.text
                    }
                }
            }

            VyWrap {
                visible: backend.clients > 0
                style: "caption"
                role: "textSecondary"
                content: win.restartNote
            }
        }

        Item {
            id: scroller
            Layout.fillWidth: true
            Layout.topMargin: skin.metric.sectionAbove
            // The page's own height, or what the window leaves it; the footer takes the slack that
            // rounding the window's height to the grid leaves.
            Layout.preferredHeight: Math.max(0, Math.min(page.implicitHeight,
                                                         win.height - caption.implicitHeight - heading.implicitHeight
                                                         - heading.Layout.topMargin - Layout.topMargin
                                                         - win.footerLeast))

            ScrollView {
                id: scroll
                anchors.fill: parent
                clip: true
                // The wheel is the hook's: a scroll view takes it by default and, its flickable held
                // still, would do nothing with it.
                wheelEnabled: false
                contentWidth: availableWidth

                ColumnLayout {
                    id: page
                    width: scroll.availableWidth
                    spacing: 0

                    VySection {
                        Layout.fillWidth: true
                        title: "Startup"
                        inset: skin.metric.sheetPad
                        visible: backend.launchAtLoginSupported

                        VyRow {
                            Layout.fillWidth: true
                            title: "Launch Halvorne Vare at sign in"
                            desc: adv.compatibilityMode
                                  ? "Allow clients to connect as soon as you sign in to Windows."
                                  : "Allow your ZT-4 to connect as soon as you sign in to Windows."
                            glyph: "startup"
                            a11yId: "adv.launchAtLogin"
                            VySwitch {
                                on: backend.launchAtLogin
                                onRequested: (want) => backend.setLaunchAtLogin(want)
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            visible: backend.launchAtLoginNeedsApproval
                            title: "Waiting for permission to run in the background"
                            desc: "Windows needs to approve this app before it can start with your session."
                            glyph: "warning"
                            VyButton {
                                content: "Open Settings"
                                onClicked: backend.openLoginItemSettings()
                            }
                        }
                    }

                    VySection {
                        Layout.fillWidth: true
                        title: "Screen"
                        inset: skin.metric.sheetPad

                        VyRow {
                            Layout.fillWidth: true
                            title: "Non-changing mouse pointer appearance"
                            desc: "Reduce motion with one consistent pointer shape instead of matching this PC."
                            glyph: "cursor"
                            a11yId: "adv.crosshair"
                            VySwitch {
                                on: adv.crosshair
                                onRequested: (want) => adv.crosshair = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Show mouse pointer shadow"
                            desc: "Send your pointer's drop shadow to the client."
                            glyph: "cursor"
                            a11yId: "adv.cursorShadow"
                            VySwitch {
                                on: !adv.forceRichCursor
                                onRequested: (want) => adv.forceRichCursor = !want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Alternate maximum text size display mode"
                            desc: "Use an alternative Windows resolution mode when 200% zoom is selected, which prevents content near screen edges from being clipped, at the cost of graphics appearing more pixelated."
                            glyph: "display"
                            wrap: true
                            a11yId: "adv.altBigText"
                            VySwitch {
                                a11yId: "adv.altBigText.switch"
                                a11yName: "Alternate maximum text size display mode"
                                on: adv.altBigText
                                onRequested: (want) => adv.altBigText = want
                            }
                        }
                    }

                    VySection {
                        Layout.fillWidth: true
                        title: "Developer"
                        sub: "These settings are intended for development use only."
                        inset: skin.metric.sheetPad

                        VyRow {
                            Layout.fillWidth: true
                            title: "Port"
                            desc: "The port clients connect to. Changing it restarts screen sharing."
                            glyph: "network"
                            a11yId: "adv.port"
                            TextField {
                                id: portField
                                objectName: "adv.port"
                                palette: controlColours.palette
                                horizontalAlignment: TextInput.AlignHCenter
                                validator: RegularExpressionValidator { regularExpression: adv.portPattern }
                                inputMethodHints: Qt.ImhDigitsOnly
                                onTextChanged: adv.takePort(text)
                                onActiveFocusChanged: if (activeFocus) adv.portAtEdit = adv.port
                                Keys.onPressed: (event) => adv.refuseKey(portField, event)
                                Accessible.name: "Port"
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Render the cursor on this PC"
                            desc: "Draw the pointer into the picture rather than sending it separately."
                            glyph: "display"
                            a11yId: "adv.serverSideCursor"
                            VySwitch {
                                on: adv.serverSideCursor
                                onRequested: (want) => adv.serverSideCursor = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Debug using external clients"
                            desc: "Accept connections from VNC-compatible clients instead of Halvorne products."
                            glyph: "diagnostic"
                            a11yId: "adv.compatibilityMode"
                            VySwitch {
                                on: adv.compatibilityMode
                                onRequested: (want) => adv.compatibilityMode = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            visible: adv.compatibilityMode
                            title: "Smart compression"
                            desc: "Maximizes clarity when bandwidth allows."
                            glyph: "speed"
                            wrap: true
                            a11yId: "adv.hyperJpg"
                            VySwitch {
                                on: adv.hyperJPG
                                onRequested: (want) => adv.hyperJPG = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            visible: adv.compatibilityMode
                            title: "Color"
                            desc: "How color is sent to external clients."
                            glyph: "color"
                            ComboBox {
                                id: colorBox
                                objectName: "adv.colorMode"
                                implicitWidth: 160
                                palette: controlColours.palette
                                padding: 0
                                // The chevron's room on whichever side it sits.
                                leftPadding: colorBox.mirrored ? colorBox.glyphRoom : 0
                                rightPadding: colorBox.mirrored ? 0 : colorBox.glyphRoom
                                // WinUI's drop-down glyph: 12 pixels, 14 in from the far edge.
                                readonly property int glyphSize: 12
                                readonly property int glyphRoom: glyphSize + 14 + skin.metric.buttonGap

                                // One chevron pointing down, where Basic stacks an up and a down arrow.
                                indicator: VyGlyph {
                                    x: colorBox.mirrored ? 14 : colorBox.width - width - 14
                                    y: (colorBox.height - height) / 2
                                    name: "chevron"
                                    size: colorBox.glyphSize
                                    rotation: 90
                                    tint: colorBox.enabled ? skin.color.textSecondary : skin.color.textDisabled
                                }
                                // The control's fill and lit edge, and a strong bottom stroke: WinUI's
                                // own edge hardly shows on a light card, the stroke stands out 3:1.
                                background: Item {
                                    implicitWidth: 160
                                    implicitHeight: skin.metric.buttonHeight

                                    VyFace {
                                        anchors.fill: parent
                                        fill: !colorBox.enabled ? skin.color.fillDisabled
                                            : colorBox.down ? skin.color.fillPressed
                                            : colorBox.hovered ? skin.color.fillHover : skin.color.fill
                                        elevated: colorBox.enabled && !colorBox.down
                                        focused: colorBox.visualFocus
                                    }
                                    // Along the bottom and round its corners, a half pixel in.
                                    Shape {
                                        id: stroke
                                        anchors.fill: parent
                                        readonly property real r: skin.metric.buttonRadius
                                        ShapePath {
                                            strokeWidth: 1
                                            strokeColor: skin.color.switchBorder
                                            fillColor: "transparent"
                                            startX: 0.5
                                            startY: stroke.height - stroke.r
                                            PathArc {
                                                x: stroke.r
                                                y: stroke.height - 0.5
                                                radiusX: stroke.r - 0.5
                                                radiusY: stroke.r - 0.5
                                                direction: PathArc.Counterclockwise
                                            }
                                            PathLine { x: stroke.width - stroke.r; y: stroke.height - 0.5 }
                                            PathArc {
                                                x: stroke.width - 0.5
                                                y: stroke.height - stroke.r
                                                radiusX: stroke.r - 0.5
                                                radiusY: stroke.r - 0.5
                                                direction: PathArc.Counterclockwise
                                            }
                                        }
                                    }
                                }
                                // Windows 11's list: the item in force and the one pointed at
                                // on a subtle lighter grey, the item in force with an accent mark at
                                // its start; the words keep the page's colour in every state. The
                                // list itself is a child of the window, not of this box, so its items
                                // take no palette from here: their words and the list's face are
                                // coloured by the skin, or the other items would keep the style's
                                // light-page grey on a dark list.
                                popup.palette: controlColours.palette
                                delegate: ItemDelegate {
                                    id: choice
                                    required property int index
                                    required property string modelData
                                    readonly property bool current: colorBox.currentIndex === index
                                    width: ListView.view ? ListView.view.width : implicitWidth
                                    text: modelData
                                    font.weight: current ? Font.DemiBold : Font.Normal
                                    highlighted: colorBox.highlightedIndex === index
                                    hoverEnabled: colorBox.hoverEnabled
                                    // A row is as high as a button, on the grid: the words are
                                    // centred in it, not padded past it.
                                    topPadding: 0
                                    bottomPadding: 0
                                    contentItem: Text {
                                        text: choice.text
                                        font: choice.font
                                        color: choice.enabled ? skin.color.text : skin.color.textDisabled
                                        elide: Text.ElideRight
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                    background: Item {
                                        implicitHeight: skin.metric.buttonHeight
                                        Rectangle {
                                            anchors.fill: parent
                                            anchors.margins: 2
                                            radius: skin.metric.buttonRadius
                                            color: choice.down ? skin.color.subtlePressed
                                                : choice.current || choice.highlighted || choice.hovered
                                                    ? skin.color.subtleHover : "transparent"
                                        }
                                        Rectangle {
                                            objectName: "currentMark"
                                            x: choice.mirrored ? parent.width - width - 2 : 2
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 3
                                            height: 16
                                            radius: 1.5
                                            color: skin.color.accent
                                            visible: choice.current
                                        }
                                    }
                                }
                                model: ["Color", "Grayscale", "Red"]
                                currentIndex: adv.colorMode
                                onActivated: (index) => {
                                    adv.setColorMode(index)
                                    currentIndex = Qt.binding(() => adv.colorMode)
                                }
                                Accessible.name: "Color"
                            }
                        }
                    }

                    VySection {
                        Layout.fillWidth: true
                        title: "Keyboard"
                        inset: skin.metric.sheetPad
                        visible: adv.compatibilityMode

                        VyRow {
                            Layout.fillWidth: true
                            title: "Swap Windows and Alt"
                            desc: "Remap modifier keys clients send the other way around."
                            glyph: "input"
                            a11yId: "adv.swapModifiers"
                            VySwitch {
                                on: adv.swapModifiers
                                onRequested: (want) => adv.swapModifiers = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Clipboard synchronisation"
                            desc: "Share what you copy between this PC and clients."
                            glyph: "clipboard"
                            a11yId: "adv.clipboard"
                            VySwitch {
                                on: adv.clipboard
                                onRequested: (want) => adv.clipboard = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Sticky Keys"
                            desc: "Combine modifier keys one at a time instead of pressing keys simultaneously."
                            glyph: "input"
                            a11yId: "adv.stickyKeys"
                            VySwitch {
                                on: adv.stickyKeys
                                onRequested: (want) => adv.stickyKeys = want
                            }
                        }
                    }

                    VySection {
                        Layout.fillWidth: true
                        title: "Mouse"
                        inset: skin.metric.sheetPad
                        visible: adv.compatibilityMode

                        VyRow {
                            Layout.fillWidth: true
                            title: "Precision scrolling"
                            desc: "Scroll pixel for pixel rather than by the notch."
                            glyph: "mouse"
                            a11yId: "adv.fineScrolling"
                            VySwitch {
                                on: adv.fineScrolling
                                onRequested: (want) => adv.fineScrolling = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Reverse horizontal scrolling"
                            glyph: "scrollAcross"
                            a11yId: "adv.scrollInvertX"
                            VySwitch {
                                on: adv.scrollInvertX
                                onRequested: (want) => adv.scrollInvertX = want
                            }
                        }
                        VyRow {
                            Layout.fillWidth: true
                            title: "Reverse vertical scrolling"
                            glyph: "scrollDown"
                            a11yId: "adv.scrollInvertY"
                            VySwitch {
                                on: adv.scrollInvertY
                                onRequested: (want) => adv.scrollInvertY = want
                            }
                        }
                    }

                    // The page's bottom margin.
                    Item {
                        Layout.preferredHeight: skin.metric.sheetPad
                    }
                }
            }

            VyHook {
                anchors.fill: parent
                hook: scroll.contentItem
            }
        }

        VyFooter {
            id: footer
            Layout.fillWidth: true

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: skin.metric.footerHeight
            }
            VyButton {
                content: "Cancel"
                a11yId: "adv.cancel"
                onClicked: win.cancel()
            }
            VyButton {
                content: "Apply"
                highlighted: true
                a11yId: "adv.apply"
                onClicked: win.applyAndClose()
            }
        }
    }

    // The window's edge, over everything.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: skin.metric.surfaceRadius
        border.width: skin.metric.surfaceBorderWidth
        border.color: skin.color.surfaceBorder
        visible: skin.color.surfaceBorder !== undefined && skin.color.surfaceBorder.a > 0
    }
}
