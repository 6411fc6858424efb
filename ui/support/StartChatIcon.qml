import QtQuick
import Zarnik

// The headphones on the help centre's "Start chat" button, white in both themes.
Item {
    objectName: "startChatIcon"
    width: 22
    height: 22
    Item {
        anchors.fill: parent
        opacity: 1.0
        Item {
            anchors.fill: parent
            transform: [
                Rotation { origin.x: 11; origin.y: 11; angle: 0 },
                Scale { origin.x: 11; origin.y: 11; xScale: 1.0; yScale: 1.0 }
            ]
            StrokeIcon {
                width: 22
                height: 22
                name: "headphones"
                color: "#FFFFFF"
                Accessible.role: Accessible.Graphic
            }
        }
    }
}
