// The composition's module metadata text: its title and the node classes and types it uses.
// Constant; no threads or locks.
extern "C" {

// Exports one C-linkage pointer to a constant JSON text describing the composition, with default
// visibility so that it can be looked up by name even when the module is built with hidden
// symbols.
__attribute__((visibility("default"))) extern const char *QelComposition8QQEZo__moduleDetails;
// The adjacent literals join into a single string, so every comma and escaped quote between names
// must sit inside a piece. One long class name is itself split over two pieces and must keep the
// dot at the join.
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

}  // extern "C"
