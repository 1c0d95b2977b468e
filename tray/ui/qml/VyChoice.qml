// A one-of-many question: here a column of menu rows, one per shown answer.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: choice

    default property list<VyOption> options

    Layout.fillWidth: true
    Layout.bottomMargin: skin.metric.groupGap
    spacing: skin.metric.choiceGap

    Repeater {
        model: choice.options
        VyRadio {
            Layout.fillWidth: true
            objectName: modelData.a11yId
            content: modelData.text
            src: modelData.src
            checked: modelData.checked
            visible: modelData.shown
            onClicked: modelData.pick()
        }
    }
}
