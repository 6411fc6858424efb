import QtQuick
import QtQuick.Layouts
import Zarnik

// One application of the list shown, with its remove button.
Item {
    id: row
    objectName: "RoutedAppRow"
    required property MainWindow win
    // The row's roles in the list model.
    required property string name
    required property string path
    Layout.fillWidth: true
    Layout.minimumHeight: 76
    Layout.maximumHeight: 76
    Layout.preferredHeight: 76
    implicitHeight: 76

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        radius: 17
        color: ThemePalette.surface
    }
    WindowStrokeIcon {
        objectName: "appIcon"
        x: 18
        y: 25
        width: 25
        height: 25
        pathData: "M5 4 H19 A2 2 0 0 1 21 6 V18 A2 2 0 0 1 19 20 H5 A2 2 0 0 1 3 18 V6 A2 2 0 0 1 5 4 Z M3 10 H21 M7 7 H7.01 M11 7 H11.01"
        color: ThemePalette.accent
        Accessible.role: Accessible.Graphic
    }
    Text {
        objectName: "appName"
        x: 58
        y: 14
        width: row.width - 126
        text: row.name
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: 650
        color: ThemePalette.text
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: row.name
    }
    Text {
        objectName: "appPath"
        x: 58
        y: 41
        width: row.width - 126
        text: row.path
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ThemePalette.muted
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: row.path
    }
    PressableButton {
        objectName: "removeButton"
        x: row.width - 54
        y: 18
        width: 40
        height: 40
        icon: "trash"
        style: "plain"
        accessibleLabel: WindowTexts.t("remove_prefix") + row.name + WindowTexts.t("remove_from_list_suffix") + row.path
        enabled: !row.win.routingBusy
        onClicked: row.win.appRemoveClicked(row.path)
    }
}
