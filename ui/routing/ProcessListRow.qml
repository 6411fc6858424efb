import QtQuick
import Zarnik

// One entry of the process list: a group heading (32 px) or a process card (66 px).
Item {
    id: listRow
    objectName: "ProcessListRow"
    required property MainWindow win
    // The row's roles in the list model.
    required property var icon
    required property string name
    required property string path
    required property string heading
    required property bool listed
    property real pageWidth: 0

    readonly property bool isHeading: heading !== ""
    width: pageWidth
    height: isHeading ? 32 : 66

    Loader {
        objectName: "partSlot"
        width: listRow.width
        height: listRow.height
        sourceComponent: listRow.isHeading ? headingPart : processPart
    }
    Component {
        id: headingPart
        ProcessGroupHeading {
            heading: listRow.heading
            pageWidth: listRow.pageWidth
            height: listRow.height
        }
    }
    Component {
        id: processPart
        ProcessRow {
            win: listRow.win
            icon: listRow.icon
            name: listRow.name
            path: listRow.path
            listed: listRow.listed
            pageWidth: listRow.pageWidth
            rowHeight: listRow.height
        }
    }
}
