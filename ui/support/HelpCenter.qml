import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zarnik

// What Support shows first: the header card with "Start chat", then the built-in FAQ, in one
// scrolling area. Its only action raises openSupportRequested.
Item {
    id: help
    objectName: "helpCenter"
    required property MainWindow win
    property real pageHeight: 0

    readonly property bool windowsPlatform: win.windowsPlatform === true
    readonly property real visibleWidth: win.pageColumnWidth
    readonly property real visibleHeight: pageHeight
    readonly property real contentWidth: Math.max(visibleWidth, column.implicitWidth + 24)
    readonly property real contentHeight: Math.max(visibleHeight, column.implicitHeight)
    readonly property real columnWidth: contentWidth - 24
    readonly property real overflow: Math.max(0, contentHeight - visibleHeight)
    readonly property var faq: faqContent.build(windowsPlatform, WindowTexts.languageIndex)
    readonly property alias flick: scroll
    readonly property bool startPressed: startTouch.pressed

    width: visibleWidth
    height: pageHeight
    clip: true

    FaqContent { id: faqContent }

    function startChat() {
        win.openSupportRequested()
    }

    Flickable {
        id: scroll
        objectName: "helpScroll"
        width: help.visibleWidth
        height: help.visibleHeight
        contentWidth: help.contentWidth
        contentHeight: help.contentHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "helpScrollBar"
            policy: !help.windowsPlatform && help.contentHeight > help.visibleHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ScrollBar.horizontal: ScrollBar {
            policy: help.contentWidth > help.visibleWidth ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: column
            width: help.columnWidth
            spacing: 12

            Rectangle {
                id: card
                objectName: "helpHeaderCard"
                Layout.preferredWidth: help.columnWidth
                Layout.minimumHeight: 178
                Layout.maximumHeight: 178
                radius: 18
                border.width: 0
                color: ThemePalette.surface

                Image {
                    objectName: "helpMascot"
                    x: 18
                    y: 20
                    width: 62
                    height: 62
                    sourceSize.width: 124
                    sourceSize.height: 124
                    source: "qrc:/qt/qml/Zarnik/assets/window/mascot-a.svg"
                    Accessible.role: Accessible.Graphic
                }
                RowLayout {
                    objectName: "helpTitleRow"
                    x: 98
                    y: 20
                    width: Math.max(0, help.columnWidth - 116)
                    height: 27
                    spacing: 10
                    Text {
                        objectName: "helpTitle"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 27
                        text: WindowTexts.t("help_center")
                        textFormat: Text.PlainText
                        font.pixelSize: 20
                        font.weight: 700
                        color: ThemePalette.text
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Loader {
                        objectName: "replyBadgeSlot"
                        active: help.windowsPlatform && help.win.navSupportReply
                        visible: active
                        Layout.preferredWidth: item ? (item as Item).width : 0
                        Layout.minimumWidth: item ? (item as Item).width : 0
                        Layout.maximumWidth: item ? (item as Item).width : 0
                        Layout.preferredHeight: 24
                        sourceComponent: Component { SupportReplyBadge {} }
                    }
                }
                Text {
                    objectName: "helpHint"
                    x: 98
                    y: 54
                    width: Math.max(0, help.columnWidth - 116)
                    height: 46
                    text: WindowTexts.t("message_us_for_help_with_your")
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    wrapMode: Text.WordWrap
                    clip: true
                    color: ThemePalette.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Rectangle {
                    id: startButton
                    objectName: "startChatButton"
                    readonly property string label: WindowTexts.t("start_chat")
                    readonly property bool busy: false
                    property real spinnerAngle: 0
                    x: 18
                    y: 112
                    width: Math.max(0, help.columnWidth - 36)
                    height: 48
                    radius: 15
                    border.width: 0
                    color: startTouch.pressed ? "#2439BF" : "#3049E8"
                    Accessible.role: Accessible.Button
                    Accessible.name: label
                    Accessible.description: "true"
                    Accessible.onPressAction: help.startChat()

                    StartChatIcon {
                        x: startButton.label !== "" ? 16 : (startButton.width - 22) / 2
                        y: 13
                    }
                    Text {
                        x: 50
                        width: Math.max(0, startButton.width - 50 - 12)
                        height: 48
                        text: startButton.label
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 600
                        color: "#FFFFFF"
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Item {
                        id: startFocus
                        objectName: "startChatFocus"
                        anchors.fill: parent
                        activeFocusOnTab: false
                        Keys.onPressed: function(event) {
                            if (KeyRules.isActivation(event)) {
                                event.accepted = true
                                help.startChat()
                            } else {
                                event.accepted = false
                            }
                        }
                    }
                    MouseArea {
                        id: startTouch
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            startFocus.forceActiveFocus()
                            help.startChat()
                        }
                    }
                }
            }

            Text {
                objectName: "faqHeading"
                Layout.preferredWidth: help.columnWidth
                Layout.minimumHeight: 32
                Layout.maximumHeight: 32
                text: WindowTexts.t("frequently_asked_questions")
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: 700
                color: ThemePalette.text
                verticalAlignment: Text.AlignBottom
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Repeater {
                model: help.faq
                delegate: FaqGroupSection {
                    required property var modelData
                    required property int index
                    win: help.win
                    group: modelData
                    groupIndex: index
                    contentWidth: help.contentWidth
                    Layout.preferredWidth: help.columnWidth
                    Layout.preferredHeight: implicitHeight
                }
            }
        }
    }

    Loader {
        objectName: "helpScrollBarSlot"
        active: help.windowsPlatform && help.overflow > 0
        sourceComponent: Component {
            HelpCenterScrollBar {
                flick: scroll
                contentWidth: help.visibleWidth
                pageHeight: help.pageHeight
            }
        }
    }
}
