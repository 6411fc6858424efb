import QtQuick
import Zarnik

// One FAQ group: its small title, then a rounded card with its questions.
Column {
    id: section
    objectName: "faqGroupSection"
    required property MainWindow win
    property var group: ({ title: "", items: [] })
    property int groupIndex: 0
    // The help centre's content width.
    property real contentWidth: 0

    width: Math.max(0, contentWidth - 24)
    spacing: 7

    Text {
        objectName: "faqGroupTitle"
        x: 16
        width: Math.max(section.contentWidth - 56, 0)
        height: 18
        text: section.group.title
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: 400
        font.letterSpacing: 0.3
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: ThemePalette.sectionHeading
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Rectangle {
        objectName: "faqGroupCard"
        width: section.width
        height: rows.height
        radius: 18
        clip: true
        color: ThemePalette.surface
        Column {
            id: rows
            width: parent.width
            spacing: 0
            Repeater {
                model: section.group.items
                delegate: FaqQuestionRow {
                    required property var modelData
                    required property int index
                    win: section.win
                    width: rows.width
                    item: modelData
                    questionIndex: index
                    groupIndex: section.groupIndex
                }
            }
        }
    }
}
