import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

Window {
    width: 200
    height: 200

    ColumnLayout {
        spacing: -20
        Rectangle { id: plate; Layout.preferredWidth: 50; Layout.preferredHeight: 20; color: "green" }
        ShaderEffect {
            Layout.preferredWidth: 50; Layout.preferredHeight: 20
            property variant source: plate
        }
        ColorOverlay {
            Layout.preferredWidth: 50; Layout.preferredHeight: 20
            source: plate
            color: "red"
        }
        VyTint { Layout.preferredWidth: 50; Layout.preferredHeight: 20; source: plate }
    }
}
