// The composition's declaration of itself to the runtime: node and port metadata in declaration
// order, the node and port contexts of each node, and the module metadata text.
// Runs on the thread that runs set-up, before any trigger; no locks. Depends on the tables and
// the runtime calls.
#include <stdlib.h>

#include <string>

#include "composition/QelCompositionEngine.h"

using namespace QelCompositionTables;

extern "C" {

QelNodeContext *QelComposition8QQEZo__compositionCreateContextForNode(unsigned long nodeIndex);
void QelComposition8QQEZo__compositionSetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, bool isThreadSafe,
                                                   bool shouldUpdateTriggers, bool shouldSendTelemetry,
                                                   bool hasOldValue, bool hasNewValue);
char *QelComposition8QQEZo__compositionGetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                    int serializationType, bool isThreadSafe);
void QelComposition8QQEZo__compositionFireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier);
void QelComposition8QQEZo__compositionReleasePortData(void *portData, unsigned long typeIndex);

__attribute__((visibility("default"))) extern const char *QelComposition8QQEZo__moduleDetails;
const char *QelComposition8QQEZo__moduleDetails =
    "{\"title\":\"Qel Composition- 8 Q Q E Zo\",\"description\":\"\",\"keywords\":[],\"dependencies\":["
    "\"QelBoolean\",\"QelColor\",\"QelInteger\",\"QelReal\",\"qel.data.hold2.QelInteger\","
    "\"qel.event.allowChanges2.QelInteger\",\"qel.event.allowFirstValue.QelBoolean\","
    "\"qel.event.allowFirstValue.QelColor\",\"qel.event.allowFirstValue.QelInteger\","
    "\"qel.event.allowFirstValue.QelReal\",\"qel.event.fireOnDisplayRefresh\",\"qel.event.fireOnReload\","
    "\"qel.event.fireOnStart\",\"qel.event.spinOffEvent2\",\"qel.image.render.window2\","
    "\"qel.in.10.Lobes.Exponent.ShowThirdEdge.NoiseSpeed.NoiseScale.Color.LineWidth.Scale.Rows.Columns."
    "QelReal.QelReal.QelBoolean.QelReal.QelReal.QelColor.QelReal.QelReal.QelInteger.QelInteger\","
    "\"qel.list.make.1.QelSceneObject\",\"qel.math.round\",\"qel.out.0\",\"qel.point.make.QelPoint3d\","
    "\"qel.scene.back\",\"qel.scene.make.supershape.QelShader\",\"qel.scene.noise\",\"qel.scene.render.image2\","
    "\"qel.select.latest.2.QelInteger\",\"qel.shader.make.wireframe\",\"qel.time.changeSpeed\","
    "\"qel.transform.make\",\"qel.window.get.dimensions3\",\"qel.window.size2\"],\"node\":{}}";

void QelComposition8QQEZo__compositionAddNodeMetadata(QelCompositionState *state) {
    for (unsigned n = 0; n < NodeCount; ++n) {
        qelAddNodeMetadata(state, nodes[n].identifier, QelComposition8QQEZo__compositionCreateContextForNode,
                           QelComposition8QQEZo__compositionSetPortValue, QelComposition8QQEZo__compositionGetPortValue,
                           QelComposition8QQEZo__compositionFireTriggerPortEvent,
                           QelComposition8QQEZo__compositionReleasePortData);
        for (unsigned p = 0; p < nodes[n].portCount; ++p) {
            const Port &decl = port(n, p);
            qelAddPortMetadata(state, decl.identifier, decl.name, decl.typeIndex, decl.initialValue);
        }
    }
}

QelNodeContext *QelComposition8QQEZo__compositionCreateContextForNode(unsigned long nodeIndex) {
    if (nodeIndex >= NodeCount) return nullptr;
    const NodeDescription &node = nodes[nodeIndex];
    QelNodeContext *nodeContext = qelCreateNodeContext(node.stateful, false, 0);
    QelPortContext **portContexts =
        static_cast<QelPortContext **>(malloc(sizeof(QelPortContext *) * node.portCount));
    for (unsigned p = 0; p < node.portCount; ++p) {
        const Port &decl = port(nodeIndex, p);
        void *buffer = nullptr;
        // Zero-filled, so a release before the first store sees NULL rather than stray bytes.
        if (decl.typeIndex != TypeEventOnly) buffer = calloc(1, types[decl.typeIndex].size);
        std::string label;
        if (decl.isTrigger) label = std::string("org.supershape.composition.") + decl.identifier;
        portContexts[p] = qelCreatePortContext(buffer, decl.isTrigger, label.c_str());
    }
    qelSetNodeContextPortContexts(nodeContext, portContexts, node.portCount);
    return nodeContext;
}

}  // extern "C"
