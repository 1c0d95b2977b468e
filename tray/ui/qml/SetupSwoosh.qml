// The light that crosses the setup window when setup ends: a main light and four back blooms
// sampled at swells 0.25 to 1, cross-faded by the swell. Once its own pictures are in, it preloads
// the thirteen small glows of the guide. A picture that fails counts as settled, so neither the
// preload nor the completion that waits for them can hang on one.
import QtQuick

Item {
    id: root
    property real swooshY: 0
    property real swooshOpacity: 0
    property real swooshSwell: 0
    property bool active: false
    property bool preloadGuideAssets: true
    property url mainSource: "qrc:/setup-swoosh-main.png"
    property var backSources: ["qrc:/setup-swoosh-back-25.png", "qrc:/setup-swoosh-back-50.png",
                               "qrc:/setup-swoosh-back-75.png", "qrc:/setup-swoosh-back-100.png"]
    readonly property var defaultGuideSources: ["qrc:/guide-dew-glow.png", "qrc:/guide-dew-core.png", "qrc:/guide-ember.png",
                                "qrc:/guide-droplet-cool.png", "qrc:/guide-droplet-neutral.png",
                                "qrc:/guide-droplet-warm.png", "qrc:/guide-flare-ghost-0.png",
                                "qrc:/guide-flare-ghost-1.png", "qrc:/guide-flare-ghost-2.png",
                                "qrc:/guide-flare-ghost-3.png", "qrc:/guide-flare-ghost-4.png",
                                "qrc:/guide-flare-ghost-5.png", "qrc:/guide-flare-ghost-6.png"]
    property var guideSources: defaultGuideSources

    readonly property var lights: [main, back25, back50, back75, back100]
    readonly property bool ready: lights.every(function (light) { return light.status === Image.Ready })
    readonly property bool settled: lights.every(function (light) { return done(light.status) })
    property int guidesReady: 0
    property int guidesSettled: 0
    readonly property bool guideAssetsReady: preloadGuideAssets && guidesReady === guideSources.length
    readonly property bool guideAssetsSettled: preloadGuideAssets && guidesSettled === guideSources.length
    readonly property bool allAssetsReady: ready && guideAssetsReady
    readonly property bool allAssetsSettled: settled && guideAssetsSettled
    readonly property string statusSummary: "main=" + main.status + ",back25=" + back25.status + ",back50=" +
                                            back50.status + ",back75=" + back75.status + ",back100=" +
                                            back100.status + ",guideReady=" + guideAssetsReady

    readonly property real swell: Math.max(0, Math.min(1, swooshSwell))
    readonly property real lightHeight: 900 * width / 760

    // Ready or failed: either way the picture will not change any more.
    function done(status) {
        return status === Image.Ready || status === Image.Error
    }

    // How much of the bloom sampled at swell c shows at the current swell: the first bloom alone up
    // to 0.25, then the two neighbours cross-faded.
    function weight(c) {
        if (swell <= 0)
            return 0
        if (swell <= 0.25)
            return c === 0.25 ? 1 : 0
        return Math.max(0, 1 - Math.abs(swell - c) / 0.25)
    }

    function countGuides() {
        var ready = 0
        var settled = 0
        for (var i = 0; i < guides.count; ++i) {
            var guide = guides.itemAt(i)
            if (!guide)
                continue
            if (guide.status === Image.Ready)
                ++ready
            if (done(guide.status))
                ++settled
        }
        guidesReady = ready
        guidesSettled = settled
    }

    visible: active

    component Light: Image {
        width: root.width
        height: root.lightHeight
        y: root.swooshY + 110 - height / 2
        fillMode: Image.Stretch
        asynchronous: true
        smooth: true
    }

    Light { id: back25; objectName: "back25"; source: root.backSources[0]; opacity: 0.92 * root.swell * root.weight(0.25) }
    Light { id: back50; objectName: "back50"; source: root.backSources[1]; opacity: 0.92 * root.swell * root.weight(0.5) }
    Light { id: back75; objectName: "back75"; source: root.backSources[2]; opacity: 0.92 * root.swell * root.weight(0.75) }
    Light { id: back100; objectName: "back100"; source: root.backSources[3]; opacity: 0.92 * root.swell * root.weight(1) }
    Light { id: main; objectName: "main"; source: root.mainSource; opacity: root.swooshOpacity }

    Repeater {
        id: guides
        model: root.preloadGuideAssets && root.settled ? root.guideSources : []
        onItemAdded: root.countGuides()

        Image {
            visible: false
            asynchronous: true
            source: modelData
            onStatusChanged: root.countGuides()
        }
    }
}
