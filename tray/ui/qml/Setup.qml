// The setup window: a dark panel docked at the right edge of the screen that walks the user through
// what the server needs, one numbered step at a time, then leaves with a sweep of light. The phase
// machine is the backend's; this window mirrors its phase, animates between them, follows the step
// in work when the screen is too short, and reports its clickable areas.
import QtQuick
import QtQuick.Layouts
import QtQuick.Window

Window {
    id: win

    readonly property int phNone: 0
    readonly property int phConnecting: 1
    readonly property int phCap: 2
    readonly property int phCapBusy: 3
    readonly property int phCapDone: 4
    readonly property int phNetwork: 5
    readonly property int phNetworkBusy: 6
    readonly property int phNetworkDone: 7
    readonly property int phDirect: 8
    readonly property int phDirectBusy: 9
    readonly property int phDirectDone: 10
    readonly property int phPort: 11
    readonly property int phPortBusy: 12
    readonly property int phPortDone: 13
    readonly property int phComplete: 14

    property int phase: phNone
    readonly property bool needsNetwork: backend.setupNeedsNetwork
    readonly property bool needsDirect: backend.setupNeedsDirect
    readonly property bool preview: backend.setupPreview

    property real headOpacity: 0
    property real headY: 15
    property real descOpacity: 0
    property real descY: 12
    property real stepsOpacity: 0
    property real bgX: 380
    property real bgOpacity: 0
    property real swooshY: 800
    property real swooshOpacity: 0
    property real swooshSwell: 0
    property bool swooshRequested: false
    property bool completionHoldDone: false
    // The length of the window's animations as a share of their designed length, and how long the
    // Setup Complete mark holds before the setup ends: a test that must see the flow run to its end
    // shortens both rather than wait them out.
    property real motion: 1
    property int completionHoldMs: 2000
    // The light's main picture and the pictures it preloads (empty: its own).
    property url swooshMainSource: "qrc:/setup-swoosh-main.png"
    property var swooshGuideSources: []

    readonly property int bgW: 380
    readonly property real panelX: width - bgW
    readonly property int padTop: 60
    readonly property int padLeft: 90
    readonly property int padRight: 28
    readonly property int padBottom: 40 + (preview ? 52 : 0)
    readonly property real contentWidth: bgW - padLeft - padRight

    readonly property real floor: Math.max(1, height - (preview ? 52 : 0))
    readonly property real contentHeight: column.height + padTop + padBottom
    readonly property bool overflow: contentHeight > floor + 0.5
    readonly property real maxScroll: Math.max(0, contentHeight - floor)
    readonly property Item focusItem: {
        if (phase >= phComplete)
            return completeMark
        if (phase >= phPort)
            return portStep
        if (phase >= phDirect && needsDirect)
            return step3
        if (phase >= phNetwork && needsNetwork)
            return step2
        if (phase >= phConnecting)
            return step1
        return null
    }
    // The end of the step in focus shows with 20 pixels to spare; a step taller than the panel reads
    // from its first line.
    readonly property real wantedScroll: {
        if (!focusItem || !focusItem.visible)
            return 0
        var top = column.y + steps.y + focusItem.y
        return clamp(Math.min(top + focusItem.height + 20 - floor, top - 20), 0, maxScroll)
    }
    property bool scrolledByHand: false
    property string lastView: ""

    function clamp(value, low, high) {
        return Math.max(low, Math.min(high, value))
    }

    function resetAnimated() {
        headOpacity = 0
        headY = 15
        descOpacity = 0
        descY = 12
        stepsOpacity = 0
        bgX = 380
        bgOpacity = 0
        swooshY = 800
        swooshOpacity = 0
        swooshSwell = 0
    }

    function followPhase(p) {
        if (p === phNone && bgOpacity > 0.5) {
            swooshY = height
            swooshOpacity = 0
            swooshSwell = 0
            sweep.start()
            return
        }
        if (backend.setupActive && !intro.running && bgOpacity < 0.01) {
            phase = p
            glide.stop()
            flick.contentY = 0
            resetAnimated()
            intro.start()
            return
        }
        phase = p
    }

    function glideTo(target) {
        // A glide under way towards an older aim stops even when the panel is already where it
        // should be.
        glide.stop()
        if (Math.abs(flick.contentY - target) < 0.5)
            return
        glide.to = target
        glide.start()
    }

    function followFocus() {
        if (!scrolledByHand)
            glideTo(wantedScroll)
    }

    function tryComplete() {
        if (phase !== phComplete || backend.setupPhase !== phComplete || preview || !completionHoldDone)
            return
        if (!swooshRequested || !swooshLoader.item || !swooshLoader.item.allAssetsSettled)
            return
        backend.completeSetup()
    }

    function guidesSettled() {
        if (!swooshLoader.item || !swooshLoader.item.guideAssetsSettled)
            return
        if (!backend.setupActive && !sweep.running)
            swooshRequested = false
        tryComplete()
    }

    function sceneRect(name, item) {
        var at = item.mapToItem(null, 0, 0)
        return { "name": name, "x": at.x, "y": at.y, "width": item.width, "height": item.height }
    }

    function clickableRects() {
        var named = [["close", closeButton]]
        var steps = [["s1", step1], ["s2", step2], ["s3", step3]]
        for (var i = 0; i < steps.length; ++i) {
            named.push([steps[i][0] + ".action", steps[i][1].actionButton])
            named.push([steps[i][0] + ".continue", steps[i][1].continueButton])
            named.push([steps[i][0] + ".retry", steps[i][1].retryButton])
        }
        named.push(["port.action", portStep.actionButton], ["port.continue", portStep.continueButton],
                   ["port.retry", portStep.retryButton], ["preview.bar", previewBar])
        var rects = []
        for (var j = 0; j < named.length; ++j)
            if (named[j][1].visible)
                rects.push(sceneRect(named[j][0], named[j][1]))
        if (overflow)
            rects.push(sceneRect("panel", panelArea))
        return rects
    }

    function reportRects() {
        var rects = clickableRects()
        backend.setSetupClickableRects(rects)
        if (!preview)
            return
        var parts = rects.map(function (r) {
            return [r.name, Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)].join(" ")
        })
        var focusHeight = focusItem && focusItem.visible ? focusItem.height : 0
        var line = "SETUP_VIEW phase=" + phase + " win=" + [win.x, win.y, win.width, win.height].map(Math.round).join(",") +
                " content=" + Math.round(contentHeight) + " floor=" + Math.round(floor) +
                " focus=" + Math.round(focusHeight) + " scroll=" + Math.round(flick.contentY) +
                " max=" + Math.round(maxScroll) + " overflow=" + (overflow ? 1 : 0) + " | " + parts.join(" | ")
        if (line === lastView)
            return
        lastView = line
        console.info(line)
    }

    // The fonts this machine lacks are said once, when the window is built.
    function logSubstitutions() {
        var families = Qt.fontFamilies()
        for (var family of ["Optima", "Menlo"])
            if (families.indexOf(family) < 0)
                console.info("[setup] font " + family + " is absent; the system's substitute draws it")
    }

    width: 2 * bgW
    height: 800
    color: "transparent"
    title: "Halvorne Vare Setup"
    flags: Qt.CustomizeWindowHint | Qt.BypassWindowManagerHint | Qt.ToolTip | Qt.FramelessWindowHint |
           Qt.NoDropShadowWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    // The window's fade is its content's: the window is transparent, so the two look alike, and the
    // content's opacity needs nothing from the platform.
    property real fade: backend.setupActive || sweep.running ? 1 : 0
    Behavior on fade { NumberAnimation { duration: 800 * win.motion } }
    contentItem.opacity: fade
    visible: backend.setupActive || fade > 0

    Component.onCompleted: {
        phase = backend.setupPhase
        backend.styleSetup(win)
        logSubstitutions()
        if (!backend.setupActive)
            return
        resetAnimated()
        intro.start()
    }

    onPhaseChanged: {
        if (phase === phComplete && !preview) {
            swooshRequested = false
            completionHoldDone = false
            release.stop()
            loadDelay.restart()
        } else if (phase !== phNone) {
            loadDelay.stop()
            swooshRequested = false
            completionHoldDone = false
        }
        // The user's own scroll holds only until the flow moves on.
        scrolledByHand = false
        flick.scrolling = false
        Qt.callLater(followFocus)
    }
    onWantedScrollChanged: followFocus()
    // Clamped once the layout has settled: while a step's words are replaced the content is briefly
    // shorter, and clamping to that would move a panel the user holds.
    onMaxScrollChanged: clampScroll.restart()

    Connections {
        target: backend
        function onSetupPhaseChanged() { win.followPhase(backend.setupPhase) }
    }

    ParallelAnimation {
        id: intro
        NumberAnimation { target: win; property: "bgX"; from: 380; to: 0; duration: 1100 * win.motion; easing.type: Easing.OutCubic }
        NumberAnimation { target: win; property: "bgOpacity"; from: 0; to: 1; duration: 1100 * win.motion; easing.type: Easing.OutCubic }
        SequentialAnimation {
            PauseAnimation { duration: 550 * win.motion }
            ParallelAnimation {
                NumberAnimation { target: win; property: "headOpacity"; from: 0; to: 1; duration: 1100 * win.motion; easing.type: Easing.OutCubic }
                NumberAnimation { target: win; property: "headY"; from: 15; to: 0; duration: 1100 * win.motion; easing.type: Easing.OutCubic }
            }
        }
        SequentialAnimation {
            PauseAnimation { duration: 800 * win.motion }
            ParallelAnimation {
                NumberAnimation { target: win; property: "descOpacity"; from: 0; to: 1; duration: 1100 * win.motion; easing.type: Easing.OutCubic }
                NumberAnimation { target: win; property: "descY"; from: 12; to: 0; duration: 1100 * win.motion; easing.type: Easing.OutCubic }
            }
        }
        SequentialAnimation {
            PauseAnimation { duration: 2200 * win.motion }
            NumberAnimation { target: win; property: "stepsOpacity"; from: 0; to: 1; duration: 1100 * win.motion; easing.type: Easing.OutCubic }
        }
    }

    ParallelAnimation {
        id: sweep
        NumberAnimation { target: win; property: "headOpacity"; to: 0; duration: 500 * win.motion; easing.type: Easing.OutCubic }
        NumberAnimation { target: win; property: "descOpacity"; to: 0; duration: 600 * win.motion; easing.type: Easing.OutCubic }
        NumberAnimation { target: win; property: "stepsOpacity"; to: 0; duration: 700 * win.motion; easing.type: Easing.OutCubic }
        SequentialAnimation {
            PauseAnimation { duration: 320 * win.motion }
            NumberAnimation { target: win; property: "bgOpacity"; to: 0; duration: 1000 * win.motion; easing.type: Easing.InOutSine }
        }
        NumberAnimation { target: win; property: "swooshY"; to: -220; duration: 950 * win.motion; easing.type: Easing.InOutCubic }
        NumberAnimation { target: win; property: "swooshOpacity"; to: 1; duration: 180 * win.motion; easing.type: Easing.OutCubic }
        SequentialAnimation {
            NumberAnimation { target: win; property: "swooshSwell"; from: 0; to: 1; duration: 400 * win.motion; easing.type: Easing.OutCubic }
            ParallelAnimation {
                NumberAnimation { target: win; property: "swooshSwell"; to: 0; duration: 600 * win.motion; easing.type: Easing.OutCubic }
                NumberAnimation { target: win; property: "swooshOpacity"; from: 1; to: 0; duration: 600 * win.motion; easing.type: Easing.OutCubic }
            }
        }
        onFinished: {
            if (swooshLoader.item && swooshLoader.item.guideAssetsSettled)
                swooshRequested = false
            else
                release.start()
        }
    }

    Timer {
        id: clampScroll
        interval: 50
        onTriggered: flick.contentY = win.clamp(flick.contentY, 0, win.maxScroll)
    }

    Timer {
        id: loadDelay
        interval: 500
        onTriggered: win.swooshRequested = true
    }

    Timer {
        id: release
        interval: 5000
        onTriggered: win.swooshRequested = false
    }

    Timer {
        id: hold
        interval: win.completionHoldMs
        running: win.phase === win.phComplete && !intro.running && !win.preview
        onTriggered: {
            win.completionHoldDone = true
            if (!swooshLoader.item || !swooshLoader.item.allAssetsReady)
                console.info("[setup] waiting for exit assets: " + (swooshLoader.item ? swooshLoader.item.statusSummary : ""))
            win.tryComplete()
        }
    }

    Timer {
        interval: 100
        repeat: true
        running: backend.setupActive
        triggeredOnStart: true
        onTriggered: win.reportRects()
    }

    SetupBackground {
        anchors.fill: parent
        bgOpacity: win.bgOpacity
        bgX: win.bgX
    }

    Loader {
        id: swooshLoader
        anchors.fill: parent
        active: win.swooshRequested
        onStatusChanged: win.tryComplete()
        sourceComponent: SetupSwoosh {
            objectName: "light"
            swooshY: win.swooshY
            swooshOpacity: win.swooshOpacity
            swooshSwell: win.swooshSwell
            active: sweep.running
            mainSource: win.swooshMainSource
            guideSources: win.swooshGuideSources.length > 0 ? win.swooshGuideSources : defaultGuideSources
            onReadyChanged: win.tryComplete()
            onSettledChanged: win.tryComplete()
            onGuideAssetsReadyChanged: win.guidesSettled()
            onGuideAssetsSettledChanged: win.guidesSettled()
        }
    }

    Item {
        id: panelArea
        x: win.panelX
        width: win.bgW
        height: win.height
    }

    VyHook {
        x: win.panelX
        width: win.bgW
        height: win.height
        hook: flick
    }

    Flickable {
        id: flick
        objectName: "flick"
        // Set by the wheel hook: the user took the scroll over.
        property bool scrolling: false

        anchors.fill: parent
        contentWidth: width
        // Never shorter than the view at its current scroll: while a step's words are replaced the
        // column is briefly shorter, and the flickable would pull the panel up to fit it. The scroll
        // is clamped to the real content once the layout has settled.
        contentHeight: Math.max(win.contentHeight, contentY + height)
        boundsBehavior: Flickable.StopAtBounds
        interactive: false
        onScrollingChanged: {
            if (!scrolling)
                return
            win.scrolledByHand = true
            glide.stop()
        }

        NumberAnimation {
            id: glide
            target: flick
            property: "contentY"
            duration: 520 * win.motion
            easing.type: Easing.OutCubic
        }

        ColumnLayout {
            id: column
            x: win.panelX + win.padLeft
            y: win.padTop
            width: win.contentWidth
            spacing: 0

            ColumnLayout {
                id: header
                Layout.fillWidth: true
                Layout.bottomMargin: 28
                spacing: 0
                transform: Translate { y: win.headY }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 19
                    opacity: win.headOpacity

                    Image {
                        Layout.preferredWidth: 19
                        Layout.preferredHeight: 19
                        source: "qrc:/ic_brand.png"
                        sourceSize: Qt.size(19, 19)
                    }
                    Item { Layout.fillWidth: true }
                    Item { Layout.preferredWidth: closeButton.width }
                }
                VyLabel {
                    Layout.topMargin: 10
                    style: "h1"
                    content: "Halvorne Vare"
                    opacity: 0.95 * win.headOpacity
                }
                VyLabel {
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    style: "h4"
                    opacity: 0.45 * win.descOpacity
                    transform: Translate { y: win.descY }
                    content: win.phase < win.phConnecting ? "" : "To view your Mac on your ZT-4, macOS needs us to ask for " +
                                                            (win.needsNetwork || win.needsDirect ? "some permissions" : "permission") + " first."
                }
            }

            ColumnLayout {
                id: steps
                Layout.fillWidth: true
                spacing: 0
                opacity: win.stepsOpacity

                Image {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredHeight: 22
                    Layout.preferredWidth: sourceSize.height > 0 ? 22 * sourceSize.width / sourceSize.height : 0
                    Layout.bottomMargin: 27
                    source: "qrc:/ic_flourish@2x.png"
                    fillMode: Image.PreserveAspectFit
                }

                SetupStep {
                    id: step1
                    objectName: "s1"
                    Layout.fillWidth: true
                    phase: win.phase
                    basePhase: win.phCap
                    waitPhase: win.phConnecting
                    number: 1
                    pulses: true
                    loading: win.phase === win.phDirectBusy && !win.needsNetwork && !win.needsDirect
                    title: "Screen Capture"
                    description: "macOS requires this to mirror your display to your ZT-4."
                    buttonText: "OK"
                    buttonWidth: 160
                    continueText: win.needsNetwork || win.needsDirect ? "Continue" : "Get Started"
                    doneText: "Access granted."
                    onButtonClicked: backend.setupAction()
                    onContinueClicked: backend.setupAction()
                    onRetryClicked: backend.setupRetry()

                    Repeater {
                        model: 3
                        VyLabel {
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            visible: win.phase === win.phCapBusy
                            style: "h4"
                            opacity: 0.5
                            textFormat: Text.StyledText
                            content: ["Click <b>Open System Settings</b>.", "Find <b>" + escapeHtml(backend.appName) + "</b> in the list.",
                                      "Turn it on & enter your password."][index]
                        }
                    }
                }

                SetupConnector {
                    Layout.fillWidth: true
                    visible: win.needsNetwork || win.needsDirect
                    active: win.phase >= (win.needsNetwork ? win.phNetwork : win.phDirect)
                    aboveHighlighted: step1.highlighted
                    belowHighlighted: win.needsNetwork ? step2.highlighted : step3.highlighted
                }

                SetupStep {
                    id: step2
                    objectName: "s2"
                    Layout.fillWidth: true
                    visible: win.needsNetwork
                    phase: win.phase
                    basePhase: win.phNetwork
                    number: 2
                    title: "Network Discovery"
                    description: "Needed so your ZT-4 can see your Mac on your local network."
                    buttonText: "OK"
                    continueText: win.needsDirect ? "Continue" : "Get Started"
                    busyText: "Requesting..."
                    doneText: win.phase === win.phNetworkDone ? "If a popup appears, click \"Allow\"." : "Access granted."
                    onButtonClicked: backend.setupAction()
                    onContinueClicked: backend.setupAction()
                    onRetryClicked: backend.setupRetry()
                }

                SetupConnector {
                    Layout.fillWidth: true
                    visible: win.needsNetwork && win.needsDirect
                    active: win.phase >= win.phDirect
                    aboveHighlighted: step2.highlighted
                    belowHighlighted: step3.highlighted
                }

                SetupStep {
                    id: step3
                    objectName: "s3"
                    Layout.fillWidth: true
                    visible: win.needsDirect
                    phase: win.phase
                    basePhase: win.phDirect
                    number: win.needsNetwork ? 3 : 2
                    title: "Direct Screen Access"
                    description: "This allows ZT-4 to seamlessly connect to your Mac without interruption."
                    buttonText: "OK"
                    continueText: "Get Started"
                    busyText: "Requesting..."
                    doneText: win.phase === win.phDirectDone ? "If a popup appears, click \"Allow For One Month\"." : "Access granted."
                    onButtonClicked: backend.setupAction()
                    onContinueClicked: backend.setupAction()
                    onRetryClicked: backend.setupRetry()
                }

                SetupConnector {
                    Layout.fillWidth: true
                    visible: portStep.highlighted
                    active: true
                    aboveHighlighted: true
                    belowHighlighted: portStep.highlighted
                }

                SetupPortConflict {
                    id: portStep
                    objectName: "port"
                    Layout.fillWidth: true
                    phase: win.phase
                    basePhase: win.phPort
                    number: 1 + (win.needsNetwork ? 1 : 0) + (win.needsDirect ? 1 : 0) + 1
                    loading: backend.portConflictLoading
                    processName: backend.conflictProcessName
                    processUser: backend.conflictProcessUser
                    isSameUser: backend.conflictIsSameUser
                    isVymora: backend.conflictIsVymora
                    port: backend.conflictPort
                    killFailed: backend.conflictKillFailed
                    killSuccess: backend.conflictKillSuccess
                    killCommand: backend.conflictKillCommand
                    onPrimaryClicked: {
                        if (resolved)
                            backend.setupAction()
                        else if (killSuccess)
                            backend.confirmKillSuccess()
                        else
                            backend.killConflictingProcess()
                    }
                    onRetryClicked: backend.retryFromPortConflict()
                }

                Item {
                    Layout.preferredHeight: 20
                    visible: win.phase >= win.phComplete
                }

                SetupComplete {
                    id: completeMark
                    objectName: "complete"
                    show: win.phase >= win.phComplete
                }
            }
        }
    }

    Item {
        x: closeButton.x
        y: closeButton.y
        width: closeButton.width
        height: closeButton.height
        opacity: flick.contentY > 4 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 * win.motion } }

        VyMist {}
    }

    SetupClose {
        id: closeButton
        objectName: "close"
        x: win.width - win.padRight - width - 1
        y: win.padTop + win.headY
        opacity: (pressed ? 0.2 : 0.35) * win.headOpacity
        onClicked: backend.quit()
    }

    Rectangle {
        id: previewBar
        objectName: "previewBar"
        visible: win.preview
        // The bar spans the panel, not the content column: the phase's name and number need the room
        // beside Prev, Alt and Next.
        x: win.panelX + 10
        y: win.height - 16 - height
        width: win.bgW - 20
        height: 30
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.55)
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.12)

        // The bar's buttons change the bar (Alt comes and goes with the phase), so their requests
        // run once the click has been handled, never inside it.
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8

            VySmallBtn {
                content: "Prev"
                onClicked: Qt.callLater(backend.previewStep, -1)
            }
            VyLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                style: "h4"
                opacity: 0.55
                // Whole on any machine: where a font runs wider than here, the type gets smaller
                // rather than the text shorter.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                content: backend.setupPhaseName + " (" + win.phase + "/" + win.phComplete + ")"
            }
            VySmallBtn {
                visible: win.phase >= win.phPort && win.phase <= win.phPortDone
                content: "Alt"
                onClicked: Qt.callLater(backend.previewVariant)
            }
            VySmallBtn {
                content: "Next"
                onClicked: Qt.callLater(backend.previewStep, 1)
            }
        }
    }
}
