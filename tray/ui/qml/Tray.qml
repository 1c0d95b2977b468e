// The popup that opens from the notification-area icon: the server's state and switch, the tablet's
// backlight and warmth, the connect card, the virtual display's mode, resolution and zoom, the driver
// and USB offers, and the footer. It only says what is shown and asks `backend` to act; every size and
// colour comes from `skin`, every skin-specific drawing from the Vy components. The popup controller
// shows, hides and places the window; this file never sets `visible`.
import QtQuick
import QtQuick.Layouts
import QtQuick.Window

Window {
    id: root
    title: "Halvorne Vare"
    width: skin.metric.popupWidth
    height: skin.metric.popupWidth
    color: skin.windowFill

    property int _clients: backend.clients
    property string serverState: {
        switch (backend.state) {
        case 0:
        case 1:
            return "Screen Sharing: Disabled"
        case 2:
            return "Screen Capture Permissions Required"
        case 3:
            return _clients > 0 ? "Connected" : "Ready"
        default:
            return "Error"
        }
    }
    property bool connected: serverState === "Connected"
    property bool running: serverState === "Ready" || serverState === "Connected"
    // The three driver offers overlap: a missing driver is installed, an old one updated whatever else
    // is wrong with it, and only a current one that does not start is restarted.
    property bool displayCanInstall: backend.displayPackaged && backend.displaySupport === 1
    property bool displayCanUpdate: backend.displayStale && backend.displaySupport !== 1
    property bool displayCanRepair: backend.displaySupport === 4 && !backend.displayStale

    // The USB message is decoded from the server's line and can carry a device's own strings: it is
    // shown as the characters it holds, never read as markup by a label that detects rich text.
    function plainText(text) {
        if (!text)
            return ""
        const escaped = String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                .replace(/"/g, "&quot;").replace(/\n/g, "<br>")
        return escaped === text ? text : "<span>" + escaped + "</span>"
    }

    Component.onCompleted: backend.styleMenu(root)

    // The flyout's visible shape; the window behind it is transparent where it can be composited.
    Rectangle {
        anchors.fill: parent
        color: skin.surfaceFill
        radius: skin.metric.surfaceRadius
        visible: color.a > 0

        // Painted over the surface rather than as its border, so a light edge stays visible over a
        // dark desktop.
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            radius: skin.metric.surfaceRadius
            border.color: skin.color.surfaceBorder
            border.width: skin.metric.surfaceBorderWidth
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0

        // Asks for the content's height, rounded up to the skin's grid where it has one.
        function tell() {
            const grid = skin.metric.grid
            const h = grid > 1 ? Math.ceil(implicitHeight / grid) * grid : implicitHeight
            backend.sizeMenu(skin.metric.popupWidth, h)
        }

        // Text re-laid at another scale can round to another height for the same content; it is
        // measured once the scale change has been laid out, not during it.
        property real ratio: Screen.devicePixelRatio
        onRatioChanged: Qt.callLater(tell)
        onImplicitHeightChanged: tell()
        Component.onCompleted: tell()

        // Title strip.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: skin.metric.headerHeight

            VyLabel {
                anchors.left: parent.left
                anchors.leftMargin: skin.metric.pageInset
                anchors.verticalCenter: parent.verticalCenter
                style: "h2"
                content: backend.compatibilityMode ? "Vymora Server"
                                                   : (root.connected ? "Halvorne ZT-4" : "Halvorne Vare")
            }

            RowLayout {
                anchors.right: parent.right
                anchors.rightMargin: skin.metric.pageInset
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                spacing: skin.metric.headerGap

                Row {
                    visible: root.running
                    Layout.alignment: Qt.AlignVCenter
                    Layout.bottomMargin: skin.metric.statusLift
                    spacing: skin.metric.statusGap

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: skin.metric.statusDot
                        height: skin.metric.statusDot
                        radius: width / 2
                        color: root.connected ? skin.color.ready : skin.color.statusIdle
                    }
                    VyLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        style: "h4"
                        role: "statusText"
                        content: root.serverState
                    }
                }

                VySwitch {
                    visible: !root.connected
                    Layout.alignment: Qt.AlignVCenter
                    a11yName: "Screen sharing"
                    a11yId: "tray.power"
                    on: backend.state === 1 || backend.state === 3
                    onRequested: function (want) {
                        if (want)
                            backend.startServer()
                        else
                            backend.stopServer()
                    }
                }
            }
        }

        // Its height never depends on the work, so the popup does not jump when a display change
        // starts or ends.
        VyBusyBar {
            Layout.fillWidth: true
            Layout.preferredHeight: skin.metric.busyBar
            Layout.leftMargin: skin.metric.pageInset
            Layout.rightMargin: skin.metric.pageInset
            a11yId: "tray.busy"
            a11yName: "Changing the display"
            running: backend.displayBusy
        }

        // Backlight and warmth of the connected tablet. A skin can pull the sliders up into the title
        // strip's empty lower edge with a negative top margin: they are drawn there from a holder as
        // high as the room they take, so the strip and the sliders do not overlap in the column.
        Item {
            visible: root.connected
            Layout.fillWidth: true
            Layout.preferredHeight: skin.metric.sliderTopMargin + sliders.implicitHeight
                                    + skin.metric.sliderBottomMargin

            ColumnLayout {
                id: sliders
                x: skin.metric.pageInset
                y: skin.metric.sliderTopMargin
                width: parent.width - 2 * skin.metric.pageInset
                spacing: skin.metric.sliderStackGap

                VySlider {
                    Layout.fillWidth: true
                    a11yId: "tray.brightness"
                    level: backend.backlight
                    onMoved: function (want) { backend.sendBacklight(want) }
                }
                // A tablet that reports no settable warmth gets no warmth slider.
                VySlider {
                    visible: backend.hasWarmth
                    Layout.fillWidth: true
                    glyph: "warmth"
                    warmLeft: true
                    a11yName: "Warmth"
                    a11yId: "tray.warmth"
                    level: backend.warmth
                    onMoved: function (want) { backend.sendWarmth(want) }
                }
            }
        }

        VyHeader {
            visible: !root.running
            Layout.fillWidth: true
            content: root.serverState
            bold: true
        }

        VyIntro {
            visible: root.serverState === "Ready"
            Layout.fillWidth: true
            address: backend.realIP
            port: backend.realPort
            hostname: backend.beaconHostname
            kind: backend.beaconKind
            supported: backend.beaconSupported
            compat: backend.compatibilityMode
        }

        // Mode, resolution and zoom move the virtual display, which only exists where its driver runs.
        ColumnLayout {
            visible: root.connected && backend.displaySupport === 0
            Layout.fillWidth: true
            spacing: 0

            VySection {
                Layout.fillWidth: true
                title: "Mode"

                VyChoice {
                    VyOption {
                        text: "Mirror " + skin.word.thisComputer
                        src: "qrc:/ic_mirror.png"
                        glyph: "mirror"
                        a11yId: "tray.mode.mirror"
                        checked: backend.mirrorMode
                        onChosen: backend.userSetMirrorMode(true)
                    }
                    VyOption {
                        text: skin.word.separateDisplay
                        src: "qrc:/ic_extend.png"
                        glyph: "extend"
                        a11yId: "tray.mode.separate"
                        checked: !backend.mirrorMode
                        onChosen: backend.userSetMirrorMode(false)
                    }
                }
            }

            VySection {
                visible: backend.mirrorMode || !backend.resEnable
                Layout.fillWidth: true
                title: "Resolution"

                VyChoice {
                    VyOption {
                        text: skin.word.systemDefault
                        src: backend.beaconKind.indexOf("MacBook") >= 0 ? "qrc:/ic_macbook.png"
                             : backend.beaconKind.indexOf("iMac") >= 0 ? "qrc:/ic_macaio.png"
                             : "qrc:/ic_screen.png"
                        glyph: "extend"
                        a11yId: "tray.res.default"
                        checked: !backend.resEnable
                        onChosen: backend.resEnable = false
                    }
                    VyOption {
                        text: "Best for ZT-4"
                        src: backend.portrait ? "qrc:/ic_zt4_portrait.png" : "qrc:/ic_zt4.png"
                        glyph: "fit"
                        a11yId: "tray.res.zt4"
                        checked: backend.resEnable
                        onChosen: backend.resEnable = true
                    }
                }
            }

            VySection {
                Layout.fillWidth: true
                title: "Zoom"
                icon: true
                sub: backend.resEnable ? "" : "To adjust text size, select Best for ZT-4."

                RowLayout {
                    visible: backend.resEnable
                    Layout.fillWidth: true
                    Layout.leftMargin: skin.metric.tileGutter
                    Layout.rightMargin: skin.metric.tileGutter
                    Layout.bottomMargin: skin.metric.groupGap
                    spacing: skin.metric.tileSpacing
                    // A second choice is refused while the first is applied: the row dims and holds.
                    enabled: !backend.displayBusy
                    opacity: enabled ? 1 : 0.5
                    Behavior on opacity { NumberAnimation { duration: 120 } }

                    Repeater {
                        model: backend.zoomScales

                        VySize {
                            required property int index
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.preferredWidth: 0
                            level: index
                            content: modelData + "%"
                            bold: false
                            src: "qrc:/ic_zoom" + Math.min(index, 3) + ".png"
                            a11yId: "tray.zoom." + index
                            checked: backend.preset === index
                            onClicked: {
                                if (!checked)
                                    backend.preset = index
                            }
                        }
                    }
                }
            }
        }

        // The driver offers, connected or not.
        VySection {
            visible: root.displayCanInstall || root.displayCanUpdate || root.displayCanRepair
            Layout.fillWidth: true
            Layout.topMargin: skin.metric.blockGap

            VyRow {
                visible: root.displayCanInstall
                a11yId: "tray.display.install"
                title: backend.displayInstalling ? "Installing the display driver…"
                                                 : "Install the Halvorne Vare display driver"
                desc: "Resolution and text size can't be changed without it, and your ZT-4 gets a copy of this screen rather than a screen of its own. Installing it needs your permission."
                glyph: "display"
                wrap: true
                clickable: !backend.displayInstalling
                onClicked: backend.installDisplayDriver()
            }
            VyRow {
                visible: root.displayCanUpdate
                a11yId: "tray.display.update"
                title: backend.displayInstalling ? "Updating the display driver…"
                                                 : "Update the Halvorne Vare display driver"
                desc: "This app came with a newer display driver than the one installed. Updating it needs your permission."
                glyph: "display"
                wrap: true
                clickable: !backend.displayInstalling
                onClicked: backend.installDisplayDriver()
            }
            VyRow {
                visible: root.displayCanRepair
                a11yId: "tray.display.repair"
                title: backend.displayRepairing ? "Restarting the display driver…"
                                                : "Restart the Halvorne Vare display driver"
                desc: "The display driver is installed but isn't running, so resolution and text size can't be changed. Restarting it needs your permission."
                glyph: "warning"
                wrap: true
                clickable: !backend.displayRepairing
                onClicked: backend.repairDisplayDriver()
            }
        }

        // Where the app cannot change the display itself, the system's settings can.
        VySection {
            visible: root.connected && backend.displaySupport !== 0 && backend.displaySupport !== 4
                     && !root.displayCanInstall
            Layout.fillWidth: true

            VyRow {
                a11yId: "tray.display.settings"
                title: "Adjust display resolution and text size in " + skin.word.settingsApp
                desc: backend.displaySupport === 2
                      ? "Changing resolution within the app isn't available on your PC with ARM-based processor."
                      : backend.displaySupport === 5
                        ? "Changing resolution within the app isn't available on this version of Windows."
                        : "Changing resolution within the app needs the Halvorne Vare display driver, which isn't installed."
                glyph: "display"
                wrap: true
                clickable: true
                onClicked: backend.openDisplaySettings()
            }
        }

        // Whether a USB fault has a remedy is the server's call, carried in usbRemediable.
        VySection {
            visible: backend.usbFault !== 0
            Layout.fillWidth: true
            Layout.topMargin: skin.metric.blockGap

            VyRow {
                title: backend.usbInstalling ? "Installing the USB driver…"
                       : backend.usbRemediable ? "Install the USB driver" : "USB connection isn't available"
                desc: root.plainText(backend.usbMessage)
                glyph: "warning"
                wrap: true
                clickable: backend.usbRemediable && !backend.usbInstalling
                onClicked: backend.installUsbDriver()
            }
        }

        // Air under whatever block is last.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: skin.metric.blockGap
        }

        VyFooter {
            Layout.fillWidth: true

            VyLogo {
                id: logo
                Layout.alignment: Qt.AlignVCenter
                onClicked: {
                    backend.hideMenu()
                    if (backend.debugShow)
                        backend.debugShow = false
                    debugStore.exportAllEvents()
                }
                onRightClicked: {
                    backend.hideMenu()
                    backend.debugShow = !backend.debugShow
                }
            }
            VyLabel {
                Layout.alignment: Qt.AlignVCenter
                style: "small"
                role: "textTertiary"
                content: "v" + Qt.application.version
                opacity: logo.hovered ? 1 : 0
            }
            // The buttons are shorter than the strip: this spacer gives the footer its height.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: skin.metric.footerHeight
            }
            VySmallBtn {
                Layout.alignment: Qt.AlignVCenter
                glyph: "settings"
                a11yName: "Settings"
                a11yId: "tray.settings"
                onClicked: backend.focusAdv()
            }
            VySmallBtn {
                Layout.alignment: Qt.AlignVCenter
                content: "Exit"
                glyph: "exit"
                a11yId: "tray.exit"
                onClicked: backend.quit()
            }
        }
    }
}
