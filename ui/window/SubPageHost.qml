import QtQuick
import Zarnik

// The dimmed layer in which every secondary page is shown, with its title bar and notice strip.
Rectangle {
    id: hostRoot
    objectName: "subPageHost"
    required property MainWindow win

    readonly property bool backEnabled: !(win.accountConfirmOpen && win.signingOut)
    readonly property string backText: WindowTexts.t(win.addDeviceOpen ? "back_to_devices"
                                                     : win.aboutMode === 2 ? "back_to_about" : "close")
    readonly property string backIcon: (win.addDeviceOpen || win.aboutMode === 2) ? "arrow-left" : "x"
    readonly property string closeLabel: WindowTexts.t("close")
    readonly property real panelWidth: Math.min(win.width - 28, 580)
    readonly property real panelHeight: {
        var h
        if (win.aboutMode === 2) h = 302
        else if (win.aboutMode === 1) h = 520
        else if (win.importSubscriptionShown) h = (win.signInCodeEntryOpen ? 348 : 216) + noticeHeight
        else h = 640
        return Math.min(h, win.height - 40)
    }
    readonly property real contentTop: 76 + noticeHeight
    readonly property string titleId: win.subpage

    // Notice strip values
    readonly property bool noticeVisible: win.noticeLive && !win.requestPending
    property real noticeProgress: noticeVisible ? 1 : 0
    Behavior on noticeProgress {
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1.0, 0.32, 1.0, 1, 1] }
    }
    property string shownNoticeText: win.noticeText
    readonly property real noticeTextHeight: noticeText.implicitHeight
    // The band a shown notice takes at the top of the panel, and its height as it slides.
    readonly property real noticeBandHeight: Math.max(noticeTextHeight + 20, 42) + 12
    readonly property real noticeHeight: noticeProgress * noticeBandHeight
    readonly property color noticeForeground: win.noticeAccent
    readonly property color noticeBackground: win.noticeSurface

    Connections {
        target: hostRoot.win
        function onNoticeTextChanged() {
            if (hostRoot.win.noticeText !== "")
                hostRoot.shownNoticeText = hostRoot.win.noticeText
        }
    }
    Component.onCompleted: shownNoticeText = win.noticeText

    function closeEverything() {
        if (win.processPickerOpen)
            win.transientStateCleared()
        win.locationsOpen = false
        win.devicesOpen = false
        win.importOpen = false
        win.aboutMode = 0
        win.deviceToDisconnect = ""
    }
    function goBack() {
        if (win.accountConfirmOpen) { win.accountConfirmMode = 0; return }
        if (win.addDeviceOpen) { win.addDeviceOpen = false; return }
        if (win.aboutMode === 2) { win.aboutMode = 1; return }
        if (win.devicesOpen && win.deviceToDisconnect !== "") { win.deviceToDisconnect = ""; return }
        closeEverything()
    }
    function backRequested() {
        if (backEnabled)
            goBack()
    }
    function closeAll() {
        if (win.accountConfirmOpen) {
            if (!win.signingOut)
                win.accountConfirmMode = 0
            return
        }
        if (win.requestPending)
            return
        closeEverything()
    }
    function noticeDismissed() {
        win.stateFlagAction()
    }

    anchors.fill: parent
    color: "#99000000"

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: hostRoot.closeAll()
    }

    Rectangle {
        id: panel
        objectName: "subPagePanel"
        x: (hostRoot.win.width - hostRoot.panelWidth) / 2
        y: (hostRoot.win.height - hostRoot.panelHeight) / 2
        width: hostRoot.panelWidth
        height: hostRoot.panelHeight
        radius: 25
        color: ThemePalette.dialogSurface

        MouseArea { anchors.fill: parent }

        Text {
            objectName: "subPageTitle"
            x: 25
            y: 20
            width: hostRoot.panelWidth - 90
            height: 34
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: WindowTexts.t(hostRoot.titleId)
            textFormat: Text.PlainText
            font.pixelSize: 25
            font.weight: 700
            color: ThemePalette.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            id: backButton
            objectName: "backButton"
            x: hostRoot.panelWidth - 62
            y: 14
            width: 46
            height: 46
            radius: 15
            opacity: hostRoot.backEnabled ? 1 : 0.45
            color: backArea.containsMouse ? ThemePalette.shade : ThemePalette.surface
            border.color: ThemePalette.accent
            border.width: (hostRoot.win.aboutMode > 0 && backFocus.activeFocus) ? 1 : 0
            Accessible.role: Accessible.Button
            Accessible.name: hostRoot.backText
            Accessible.onPressAction: hostRoot.backRequested()

            StrokeIcon {
                x: 12
                y: 12
                width: 22
                height: 22
                name: hostRoot.backIcon
                color: ThemePalette.text
                Accessible.role: Accessible.Graphic
            }
            FocusScope {
                id: backFocus
                objectName: "backFocus"
                anchors.fill: parent
                activeFocusOnTab: hostRoot.win.aboutMode > 0
                Keys.onPressed: function (event) {
                    if (!hostRoot.backEnabled)
                        return
                    if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        hostRoot.goBack()
                        event.accepted = true
                    }
                }
            }
            MouseArea {
                id: backArea
                anchors.fill: parent
                hoverEnabled: true
                enabled: hostRoot.backEnabled
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    backFocus.forceActiveFocus()
                    hostRoot.goBack()
                }
            }
        }

        Item {
            objectName: "noticeStrip"
            // Over the pages: a question that keeps its place lets a later notice cover it.
            z: 1
            x: 22
            y: 76
            width: hostRoot.panelWidth - 68
            readonly property real s: Math.max(hostRoot.noticeTextHeight + 20, 42)
            height: s
            opacity: hostRoot.noticeProgress
            visible: hostRoot.noticeProgress > 0
            Rectangle {
                y: -(1 - hostRoot.noticeProgress) * 5
                width: parent.width
                height: parent.s
                radius: 10
                color: hostRoot.noticeBackground
                WindowStrokeIcon {
                    x: 12
                    y: (parent.height - 19) / 2
                    width: 19
                    height: 19
                    pathData: WindowIcons.noticeIcon(hostRoot.win.noticeKind)
                    color: hostRoot.noticeForeground
                }
                Text {
                    id: noticeText
                    objectName: "noticeStripText"
                    x: 41
                    y: (parent.height - height) / 2
                    width: Math.max(0, hostRoot.panelWidth - 44 - 24 - 81)
                    wrapMode: Text.WordWrap
                    text: hostRoot.shownNoticeText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: 600
                    color: hostRoot.noticeForeground
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Rectangle {
                    objectName: "noticeStripClose"
                    x: hostRoot.panelWidth - 102
                    y: (parent.height - 28) / 2
                    width: 28
                    height: 28
                    radius: 7
                    color: (closeArea.containsMouse || closeFocus.activeFocus)
                           ? hostRoot.win.withAlpha(hostRoot.noticeForeground, 0.12) : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: hostRoot.closeLabel
                    Accessible.onPressAction: hostRoot.noticeDismissed()
                    StrokeIcon {
                        x: 6
                        y: 6
                        width: 16
                        height: 16
                        name: "x"
                        color: hostRoot.noticeForeground
                    }
                    FocusScope {
                        id: closeFocus
                        anchors.fill: parent
                        enabled: hostRoot.noticeVisible
                        activeFocusOnTab: true
                        Keys.onPressed: function (event) {
                            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                hostRoot.noticeDismissed()
                                event.accepted = true
                            }
                        }
                    }
                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: hostRoot.noticeVisible
                        onClicked: {
                            closeFocus.forceActiveFocus()
                            hostRoot.noticeDismissed()
                        }
                    }
                }
            }
        }

        Item {
            id: pages
            anchors.fill: parent

            Loader {
                objectName: "slotProcessPicker"
                active: hostRoot.win.processPickerOpen
                sourceComponent: Component { ProcessPickerPage { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotDevicesHeaderAction"
                active: hostRoot.win.devicesOpen && !hostRoot.win.addDeviceOpen && hostRoot.win.deviceToDisconnect === ""
                sourceComponent: Component { DevicesHeaderAction { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotDevices"
                active: hostRoot.win.devicesOpen && !hostRoot.win.addDeviceOpen
                sourceComponent: Component { DevicesPage { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotAddDevice"
                active: hostRoot.win.addDeviceOpen
                sourceComponent: Component { AddDevicePanel { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotDisconnectDevice"
                active: hostRoot.win.deviceToDisconnect !== ""
                sourceComponent: Component { DisconnectDeviceDialog { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotLocations"
                active: hostRoot.win.locationsOpen
                sourceComponent: Component { LocationsPage { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotAccount"
                active: hostRoot.win.importOpen && !hostRoot.win.accountConfirmOpen
                sourceComponent: Component { AccountPage { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotDeleteAccountRow"
                active: hostRoot.win.importOpen && hostRoot.win.windowsPlatform && hostRoot.win.accountPresent
                        && !hostRoot.win.importSubscriptionShown && !hostRoot.win.accountConfirmOpen
                sourceComponent: Component { DeleteAccountRow { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotAccountConfirm"
                active: hostRoot.win.accountConfirmOpen
                sourceComponent: Component { AccountConfirmDialog { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotAbout"
                active: hostRoot.win.aboutMode === 1
                sourceComponent: Component { AboutPage { win: hostRoot.win; host: hostRoot } }
            }
            Loader {
                objectName: "slotLicenses"
                active: hostRoot.win.aboutMode === 2
                sourceComponent: Component { LicensesPage { win: hostRoot.win; host: hostRoot } }
            }
        }
    }
}
