import QtQuick
import Zarnik

// The paper-plane icon of the chat's send button, white in both themes.
Item {
    objectName: "chatSendButtonIcon"
    width: 22
    height: 22
    Item {
        anchors.fill: parent
        opacity: 1.0
        Item {
            anchors.fill: parent
            transform: Rotation { origin.x: 11; origin.y: 11; angle: 0 }
            StrokeIcon {
                width: 22
                height: 22
                name: "paper-plane"
                color: "#FFFFFF"
                Accessible.ignored: true
            }
        }
    }
}
