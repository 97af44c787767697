// The class-call adapters: one per node class (and type), each calling the class's event
// function with the node's port values, flags and cell in the class's parameter order.
// Runs on the thread executing the node, under its lock; depends on the node classes.
#pragma once

struct QelNodeCall;

namespace QelCompositionCalls {
void allowFirstValue_QelReal(QelNodeCall &c);
void allowFirstValue_QelInteger(QelNodeCall &c);
void allowFirstValue_QelBoolean(QelNodeCall &c);
void allowFirstValue_QelColor(QelNodeCall &c);
void makePoint3d(QelNodeCall &c);
void makeTransform(QelNodeCall &c);
void changeSpeed(QelNodeCall &c);
void holdValue(QelNodeCall &c);
void allowChanges(QelNodeCall &c);
void selectLatest(QelNodeCall &c);
void makeWireframeShader(QelNodeCall &c);
void makeSupershape(QelNodeCall &c);
void showBack(QelNodeCall &c);
void addNoise(QelNodeCall &c);
void makeList(QelNodeCall &c);
void renderSceneToImage(QelNodeCall &c);
void renderImageToWindow(QelNodeCall &c);
void changeWindowSize(QelNodeCall &c);
void getWindowDimensions(QelNodeCall &c);
void round(QelNodeCall &c);
void publishedInputs(QelNodeCall &c);
}  // namespace QelCompositionCalls
