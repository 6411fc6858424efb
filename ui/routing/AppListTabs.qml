import QtQuick
import QtQuick.Layouts
import Zarnik

// "Bypass list" and "VPN list": which stored list the page shows in mode system.
Item {
    id: tabs
    objectName: "AppListTabs"
    required property MainWindow win
    Layout.fillWidth: true
    Layout.minimumHeight: 42
    Layout.maximumHeight: 42
    Layout.preferredHeight: 42
    implicitHeight: 42

    // Rebuilt when the language changes.
    readonly property var entries: {
        WindowTexts.languageIndex
        return [{ kind: 1.0, label: WindowTexts.t("bypass_list") }, { kind: 2.0, label: WindowTexts.t("vpn_list") }]
    }

    RowLayout {
        anchors.fill: parent
        spacing: 8
        Repeater {
            model: tabs.entries
            delegate: PressableButton {
                required property var modelData
                objectName: "appListTab" + Math.trunc(modelData.kind)
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.minimumWidth: 0
                Layout.preferredHeight: 42
                style: "option"
                label: modelData.label
                selected: Math.abs(tabs.win.appListKind - modelData.kind) < 1e-6
                enabled: !tabs.win.routingBusy
                onClicked: tabs.win.appListSelected(Math.trunc(modelData.kind))
            }
        }
    }
}
