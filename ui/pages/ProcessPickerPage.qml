import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zarnik

// Choosing a running program (or an executable file) for the list the routing page shows.
Item {
    id: page
    objectName: "ProcessPickerPage"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property real contentWidth: Math.min(win.width - 28, 580) - 44
    property real refreshAngle: 0
    readonly property int rowCount: !win.processRows ? 0 : win.processRows.count !== undefined ? win.processRows.count : win.processRows.length

    x: 22
    y: host ? host.contentTop : 76
    width: contentWidth
    height: host ? host.panelHeight - host.contentTop - 22 : 0

    Component.onCompleted: search.input.forceActiveFocus()

    SpinAnimation {
        objectName: "refreshSpinner"
        target: page
        property: "refreshAngle"
        spinning: page.win.processesLoading
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        RowLayout {
            objectName: "headerRow"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            Layout.minimumHeight: 50
            Layout.maximumHeight: 50
            spacing: 10
            TextField {
                id: search
                objectName: "processSearch"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredHeight: 50
                placeholder: WindowTexts.t("search_by_name_or_path")
                text: page.win.processSearchText
                onEdited: function (value) {
                    list.contentY = 0
                    page.win.processSearchText = value
                    page.win.processSearchEdited(value)
                }
            }
            PressableButton {
                objectName: "refreshProcessesButton"
                Layout.preferredWidth: 50
                Layout.preferredHeight: 50
                Layout.minimumWidth: 50
                Layout.maximumWidth: 50
                accessibleLabel: WindowTexts.t("refresh_processes")
                // Busy stays opaque: the icon turns instead.
                guard: !page.win.processesLoading
                onClicked: page.win.refreshProcessesClicked()
                ProcessRefreshIcon {
                    loading: page.win.processesLoading
                    angle: page.refreshAngle
                }
            }
        }
        Loader {
            objectName: "pickerNoticeSlot"
            active: page.win.processPickerNotice !== ""
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
            sourceComponent: Component {
                Text {
                    objectName: "ProcessPickerNotice"
                    text: page.win.processPickerNotice
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ThemePalette.danger
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Item {
            id: listArea
            objectName: "processListArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 50

            ListView {
                id: list
                objectName: "processList"
                anchors.fill: parent
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                model: page.win.processRows
                Accessible.role: Accessible.List
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: ProcessListRow {
                    win: page.win
                    pageWidth: page.contentWidth
                }
            }
            Loader {
                objectName: "listStateSlot"
                active: page.rowCount === 0 && page.win.processPickerNotice === ""
                anchors.fill: parent
                sourceComponent: Component {
                    Item {
                        Text {
                            objectName: "ProcessListStateText"
                            width: Math.ceil(implicitWidth)
                            height: Math.ceil(implicitHeight)
                            x: (page.contentWidth - width) / 2
                            y: (listArea.height - height) / 2
                            text: WindowTexts.t(page.win.processesLoading ? "loading_processes"
                                                : page.win.processSearchText !== "" ? "no_results_found"
                                                : "no_processes_available")
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: ThemePalette.muted
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
        Loader {
            objectName: "pickerReconnectSlot"
            active: page.win.routingReconnectNeeded
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: item ? Math.ceil((item as Item).implicitHeight) : 0
            sourceComponent: Component { ReconnectNotice {} }
        }
        PressableButton {
            objectName: "chooseExecutableButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Layout.minimumHeight: 48
            Layout.maximumHeight: 48
            icon: "plus"
            label: WindowTexts.t("choose_an_exe_file")
            enabled: !page.win.routingBusy
            onClicked: page.win.chooseExecutableClicked()
        }
    }
}
