import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zarnik

// The Apps page: the three routing modes, the list tabs, "Add app", the list shown with its
// notices and rows, in one scrolling column.
Item {
    id: page
    objectName: "AppRoutingPage"
    // the MainWindow root: the page reads its properties and raises its callbacks
    required property MainWindow win

    readonly property bool wp: win.windowsPlatform
    readonly property bool appListShown: !wp || Math.abs(win.routingMode) >= 1e-6
    // The page area already starts at 98 + the inset; the windows form's banner pushes it down.
    readonly property real topOffset: win.reconnectBannerShown
                                      ? 79 + win.pageTopInset + Math.max(win.reconnectBannerTextHeight + 12, 36) + 12
                                      : 98 + win.pageTopInset
    readonly property real visibleWidth: win.pageColumnWidth
    readonly property real visibleHeight: win.height - topOffset - 20
    readonly property real contentWidth: Math.max(visibleWidth, 24)
    readonly property real contentHeight: Math.max(visibleHeight, column.implicitHeight)
    readonly property real maxScroll: Math.max(0, contentHeight - visibleHeight)
    property real scrollOffset: 0
    onScrollOffsetChanged: if (flick.contentY !== -scrollOffset) flick.contentY = -scrollOffset

    readonly property var modeModel: {
        WindowTexts.languageIndex
        return [
            { title: WindowTexts.t("use_subscription_rules"), description: WindowTexts.t("all_apps_use_your_subscription_routing") },
            { title: WindowTexts.t("bypass_vpn_for_selected_apps"), description: WindowTexts.t("selected_apps_connect_directly_other_apps") },
            { title: WindowTexts.t("vpn_for_selected_apps_only"), description: WindowTexts.t("selected_apps_use_your_subscription_routing") }
        ]
    }
    // A row model has count; the window's initial value is an empty list.
    readonly property int appCount: !win.appRows ? 0 : win.appRows.count !== undefined ? win.appRows.count : win.appRows.length

    y: topOffset - 98 - win.pageTopInset
    width: visibleWidth
    height: visibleHeight

    ScrollView {
        objectName: "routingScrollView"
        anchors.fill: parent
        contentWidth: page.contentWidth
        contentHeight: page.contentHeight
        ScrollBar.horizontal.policy: page.contentWidth > page.visibleWidth ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: page.wp ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded

        Flickable {
            id: flick
            contentWidth: page.contentWidth
            contentHeight: page.contentHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onContentYChanged: if (page.scrollOffset !== -contentY) page.scrollOffset = -contentY

            ColumnLayout {
                id: column
                objectName: "routingColumn"
                width: page.contentWidth - 24
                spacing: 12

                Text {
                    objectName: "routingTitle"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 26
                    text: WindowTexts.t("app_routing")
                    textFormat: Text.PlainText
                    font.weight: 650
                    color: ThemePalette.text
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Repeater {
                    model: page.modeModel
                    delegate: RoutingModeCard {
                        required property var modelData
                        required property int index
                        win: page.win
                        modeIndex: index
                        title: modelData.title
                        description: modelData.description
                        pageContentWidth: page.contentWidth
                    }
                }
                Item {
                    objectName: "cardsSpacer"
                    visible: page.appListShown
                    Layout.fillWidth: true
                    Layout.preferredHeight: 6
                }
                Loader {
                    objectName: "appListTabsSlot"
                    active: !page.wp && Math.abs(page.win.routingMode) < 1e-6
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 42
                    sourceComponent: Component { AppListTabs { win: page.win } }
                }
                Loader {
                    objectName: "addAppSlot"
                    active: page.appListShown
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    sourceComponent: Component {
                        PressableButton {
                            objectName: "AddAppButton"
                            style: "primary"
                            icon: "plus"
                            label: WindowTexts.t("add_app")
                            enabled: !page.win.routingBusy
                            onClicked: page.win.openProcessPicker()
                        }
                    }
                }
                Loader {
                    objectName: "appListHeaderSlot"
                    active: page.appListShown
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 28
                    sourceComponent: Component { AppListHeader { win: page.win } }
                }
                Loader {
                    objectName: "reconnectNoticeSlot"
                    active: !page.wp && page.win.routingReconnectNeeded
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? Math.ceil((item as Item).implicitHeight) : 0
                    sourceComponent: Component { ReconnectNotice {} }
                }
                Loader {
                    objectName: "emptyTextSlot"
                    active: page.appListShown && page.appCount === 0
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? Math.ceil((item as Item).implicitHeight) : 0
                    sourceComponent: Component { AppListEmptyText { win: page.win } }
                }
                Repeater {
                    objectName: "appRowsRepeater"
                    model: page.appListShown ? page.win.appRows : null
                    delegate: RoutedAppRow { win: page.win }
                }
                Item {
                    objectName: "bottomSpacer"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 12
                }
            }
        }
    }

    Loader {
        objectName: "overlayScrollBarSlot"
        active: page.wp && page.maxScroll > 0
        x: page.win.pageColumnWidth - 16
        y: 4
        sourceComponent: Component {
            AboutScrollThumb {
                objectName: "OverlayScrollBar"
                scrollPage: page
                trackLength: Math.max(0, page.visibleHeight - 8 - (page.contentWidth > page.visibleWidth ? 14 : 0))
            }
        }
    }
}
