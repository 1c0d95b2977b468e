// Every component the skins own, each in its states, on one opaque surface as wide as the tray
// popup: something to look at and to audit, since the popup only shows what the connection of the
// moment justifies. It drives itself: every 2.5 s it flips each two-state component and turns the
// page, unless a pointer is in the window.
import QtQuick
import QtQuick.Layouts

Window {
    id: gallery

    property bool alt: false

    title: "Skin gallery"
    x: 0
    y: 0
    width: skin.metric.popupWidth
    height: Math.min(content.implicitHeight, Screen.desktopAvailableHeight - 2 * skin.metric.pageInset)
    // Opaque, unlike the popup: the audit reads contrast off these pixels.
    color: skin.color.surface
    visible: true

    Rectangle {
        anchors.fill: parent
        color: skin.surfaceFill
        visible: skin.surfaceFill.a > 0
    }

    Flickable {
        id: page
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true

        HoverHandler {
            id: reader
        }

        ColumnLayout {
            id: content
            width: page.width
            spacing: skin.metric.pageInset

            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: skin.metric.pageInset
                Layout.leftMargin: skin.metric.pageInset
                Layout.rightMargin: skin.metric.pageInset
                spacing: 0

                VyLabel { style: "h1"; content: "Heading one" }
                VyLabel { style: "h2"; content: "Heading two" }
                VyLabel { style: "h3"; content: "Heading three" }
                VyLabel { style: "h4"; content: "Heading four" }
                VyLabel { style: "body"; content: "Body: the quick brown fox" }
                VyLabel { style: "caption"; content: "Caption" }
                VyLabel { style: "small"; content: "Small" }
                VyLabel { style: "body"; role: "textSecondary"; content: "Secondary" }
                VyLabel { style: "body"; role: "textTertiary"; content: "Tertiary" }
                VyLabel { style: "body"; role: "textDisabled"; content: "Disabled" }
            }

            VySep {}

            // One switch to a row: the flat switch's nudge margins place it against the edge.
            Repeater {
                model: 2
                RowLayout {
                    readonly property bool on: index === 1 ? gallery.alt : !gallery.alt
                    Layout.fillWidth: true
                    Layout.leftMargin: skin.metric.pageInset
                    Layout.rightMargin: skin.metric.pageInset
                    spacing: skin.metric.pageInset

                    VyLabel {
                        Layout.fillWidth: true
                        style: "h4"
                        content: "Switch, " + (parent.on ? "on" : "off")
                    }
                    VySwitch {
                        on: parent.on
                    }
                }
            }

            VySlider {
                Layout.fillWidth: true
                Layout.leftMargin: skin.metric.pageInset
                Layout.rightMargin: skin.metric.pageInset
                level: gallery.alt ? 90 : 10
            }

            // The warmth slider differs from the first only by its mark.
            VySlider {
                Layout.fillWidth: true
                Layout.leftMargin: skin.metric.pageInset
                Layout.rightMargin: skin.metric.pageInset
                Layout.bottomMargin: skin.metric.sliderStackGap
                glyph: "warmth"
                warmLeft: true
                a11yName: "Warmth"
                level: gallery.alt ? 35 : 70
            }

            // Hover and pressed states need a pointer and are not shown.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: skin.metric.pageInset
                Layout.rightMargin: skin.metric.pageInset
                spacing: skin.metric.groupGap

                RowLayout {
                    spacing: skin.metric.footerSpacing
                    VyButton { content: "Standard" }
                    VyButton { content: "Accent"; highlighted: true }
                    VyButton { content: "Subtle"; flat: true }
                }
                RowLayout {
                    spacing: skin.metric.footerSpacing
                    VyButton { content: "Standard"; enabled: false }
                    VyButton { content: "Accent"; highlighted: true; enabled: false }
                    VyButton { content: "Subtle"; flat: true; enabled: false }
                }
                RowLayout {
                    spacing: skin.metric.footerSpacing
                    VyButton { glyph: "settings"; a11yName: "Settings" }
                    VyButton { glyph: "exit"; content: "With a glyph" }
                }
            }

            VySection {
                title: "Mode"
                VyChoice {
                    VyOption {
                        text: "Mirror " + skin.word.thisComputer
                        src: "qrc:/ic_mirror.png"
                        glyph: "mirror"
                        checked: gallery.alt
                    }
                    VyOption {
                        text: skin.word.separateDisplay
                        src: "qrc:/ic_extend.png"
                        glyph: "extend"
                        checked: !gallery.alt
                    }
                    VyOption {
                        text: "Best for ZT-4"
                        src: "qrc:/ic_zt4.png"
                        glyph: "fit"
                    }
                }
            }

            // A switched-off question in both answers: a control that is off may draw its chosen
            // answer differently from the other.
            VySection {
                title: "Unavailable"
                VyChoice {
                    enabled: false
                    VyOption { text: "Chosen"; src: "qrc:/ic_mirror.png"; glyph: "mirror"; checked: true }
                    VyOption { text: "Not chosen"; src: "qrc:/ic_extend.png"; glyph: "extend" }
                }
            }

            VySection {
                title: "A setting"
                VyRow {
                    title: "Clipboard synchronisation"
                    desc: "Share what you copy between this PC and the client."
                    glyph: "settings"
                    VySwitch { on: gallery.alt }
                }
                VyRow {
                    title: "Opens something else"
                    desc: "A row that leads somewhere rather than changing something."
                    glyph: "display"
                    clickable: true
                }
            }

            VySection {
                title: "Zoom"
                sub: "To adjust text size, select Best for ZT-4."
                icon: true

                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: skin.metric.tileGutter
                    Layout.rightMargin: skin.metric.tileGutter
                    spacing: skin.metric.tileSpacing

                    VySize {
                        Layout.fillWidth: true
                        level: 3
                        content: skin.word.largerText
                        src: "qrc:/ic_zoom3.png"
                        checked: gallery.alt
                    }
                    VySize {
                        Layout.fillWidth: true
                        level: 2
                        src: "qrc:/ic_zoom2.png"
                    }
                    VySize {
                        Layout.fillWidth: true
                        level: 1
                        content: skin.word.defaultSize
                        src: "qrc:/ic_zoom1.png"
                        bold: true
                        checked: !gallery.alt
                    }
                    VySize {
                        Layout.fillWidth: true
                        level: 0
                        content: skin.word.moreSpace
                        src: "qrc:/ic_zoom0.png"
                    }
                }
            }

            VyIntro {
                address: "192.168.40.12"
                port: 5900
                hostname: "STUDY-PC"
                supported: !gallery.alt
            }
            VyIntro {
                address: "192.168.40.12"
                port: 5900
                compat: true
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: skin.metric.pageInset
                Layout.leftMargin: skin.metric.footerGutter
                Layout.rightMargin: skin.metric.footerGutter
                spacing: skin.metric.footerSpacing

                VyLogo {}
                VyLabel {
                    style: "small"
                    role: "textTertiary"
                    content: "v" + Qt.application.version
                }
                Item {
                    Layout.fillWidth: true
                }
                VySmallBtn { glyph: "settings" }
                VySmallBtn { glyph: "exit"; content: "Exit" }
            }
        }
    }

    // Somebody reading the window (a person, or a script holding a button down to capture a hover
    // or a press) keeps it still.
    Timer {
        interval: 2500
        repeat: true
        running: !reader.hovered
        onTriggered: {
            gallery.alt = !gallery.alt
            const next = page.contentY + page.height
            page.contentY = next >= page.contentHeight ? 0 : next
        }
    }
}
