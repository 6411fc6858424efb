import QtQuick
import Zarnik

// Page 2: the help centre, or the chat side (the way back to the FAQ and one of loading,
// offline or the conversation), chosen from the window's support properties alone.
Rectangle {
    id: page
    objectName: "SupportPage"
    // the MainWindow root: the page reads its properties and raises its callbacks
    required property MainWindow win

    readonly property real pageHeight: win.height - win.pageContentTop - 20
    readonly property bool chatOpen: win.supportChatOpen === true
    readonly property bool historyLoaded: chatOpen && win.supportHistoryLoaded === true

    color: "transparent"
    Accessible.ignored: true

    Loader {
        objectName: "helpCenterSlot"
        active: !page.chatOpen
        sourceComponent: Component { HelpCenter { win: page.win; pageHeight: page.pageHeight } }
    }
    Loader {
        objectName: "faqBackButtonSlot"
        active: page.chatOpen
        sourceComponent: Component { FaqBackButton { win: page.win } }
    }
    Loader {
        objectName: "supportLoadingSlot"
        active: page.chatOpen && !page.win.supportHistoryLoaded && page.win.signedIn && page.win.supportOfflineText === ""
        sourceComponent: Component { SupportLoadingState { win: page.win; pageHeight: page.pageHeight } }
    }
    Loader {
        objectName: "chatOfflineSlot"
        active: page.chatOpen && !page.win.supportHistoryLoaded && (!page.win.signedIn || page.win.supportOfflineText !== "")
        sourceComponent: Component { ChatOfflineState { win: page.win } }
    }
    Loader {
        objectName: "supportChatSlot"
        active: page.chatOpen && page.win.supportHistoryLoaded
        sourceComponent: Component { SupportChat { win: page.win; pageHeight: page.pageHeight } }
    }
}
