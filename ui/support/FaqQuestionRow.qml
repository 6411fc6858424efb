import QtQuick
import Zarnik

// One FAQ question: the separator above it (not for the first), then the unfolding row. At most
// one question of the help centre is open; the window keeps which.
Column {
    id: row
    objectName: "faqQuestionRow"
    required property MainWindow win
    property var item: ({})
    property int questionIndex: 0
    property int groupIndex: 0
    readonly property bool expanded: win.faqOpenGroup === groupIndex && win.faqOpenQuestion === questionIndex
    readonly property alias body: body

    function activate() {
        win.faqOpenQuestion = expanded ? -1 : questionIndex
        win.faqOpenGroup = groupIndex
    }

    Item {
        width: row.width
        height: 1
        visible: row.questionIndex > 0
        SeparatorLine {
            x: 50
            width: Math.max(row.width - 66, 0)
            height: 1
        }
    }
    PressableRow {
        id: body
        objectName: "faqRowBody"
        width: row.width
        icon: row.item.icon || ""
        title: row.item.question || ""
        body: row.item.answer || ""
        expanded: row.expanded
        onClicked: row.activate()
    }
}
