// Make Wireframe Shader: a new shader at every event that draws the edges of triangles (and
// bands of lines, squares of points) with antialiased borders, from one vertex stage, one
// geometry stage per primitive kind and one fragment stage. Stateless; the shader type takes
// the shader's lock while sources and uniforms are stored. Depends on the shader and text types.
#include <stdlib.h>

#include "node/qel.shader/QelWireframeShaderNode.h"
#include "type/QelShader.h"
#include "type/QelText.h"

namespace {

// Shared by all three primitive kinds. It projects the position, so the geometry stages work on
// projected coordinates. A mesh without vertex colors gets white, which leaves the line colors
// unchanged when the fragment stage multiplies by it.
const char *const wireframeVertex = R"GLSL(#version 120
#include "QelGlslProjection.glsl"
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec4 vertexColor;
varying vec4 geometryVertexColor;
void main()
{
    gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
    geometryVertexColor = hasVertexColors ? vertexColor : vec4(1., 1., 1., 1.);
}
)GLSL";

// Each emitted triangle's vertices carry (1,0,0), (0,1,0), (0,0,1) in emission order: the
// fragment stage reads its distance from each edge from them.
const char *const wireframePointGeometry = R"GLSL(#version 150 compatibility
layout(points) in;
layout(triangle_strip, max_vertices = 6) out;
uniform float aspectRatio;
uniform float primitiveHalfSize;
in vec4 geometryVertexColor[];
out vec3 geometryDistanceFromEdge;
out vec4 fragmentVertexColor;
void emit(vec4 p, vec3 d)
{
    gl_Position = p;
    geometryDistanceFromEdge = d;
    fragmentVertexColor = geometryVertexColor[0];
    EmitVertex();
}
void main()
{
    vec4 p = gl_in[0].gl_Position;
    float sx = primitiveHalfSize;
    float sy = primitiveHalfSize * aspectRatio;
    emit(p + vec4(-sx, sy, 0., 0.), vec3(1., 0., 0.));
    emit(p + vec4(-sx, -sy, 0., 0.), vec3(0., 1., 0.));
    emit(p + vec4(sx, -sy, 0., 0.), vec3(0., 0., 1.));
    EndPrimitive();
    emit(p + vec4(sx, -sy, 0., 0.), vec3(1., 0., 0.));
    emit(p + vec4(sx, sy, 0., 0.), vec3(0., 1., 0.));
    emit(p + vec4(-sx, sy, 0., 0.), vec3(0., 0., 1.));
    EndPrimitive();
}
)GLSL";

// Widens a line into a band of two triangles. The cross product of the line's direction and the
// direction from the camera point gives a sideways vector, and each end moves by primitiveHalfSize
// along it both ways, with y scaled by the aspect ratio. The emission order matters: in both
// triangles the first and third vertices lie on the shared diagonal, where the distance's y is 0,
// so showThirdEdge decides whether that diagonal is drawn. The points' squares are laid out the
// same way.
const char *const wireframeLineGeometry = R"GLSL(#version 150 compatibility
layout(lines) in;
layout(triangle_strip, max_vertices = 6) out;
uniform mat4 projectionMatrix;
uniform float aspectRatio;
uniform float primitiveHalfSize;
uniform vec3 cameraPosition;
uniform bool useFisheyeProjection;
in vec4 geometryVertexColor[];
out vec3 geometryDistanceFromEdge;
out vec4 fragmentVertexColor;
void emit(vec4 p, int from, vec3 d)
{
    gl_Position = p;
    geometryDistanceFromEdge = d;
    fragmentVertexColor = geometryVertexColor[from];
    EmitVertex();
}
void main()
{
    vec4 p0 = gl_in[0].gl_Position;
    vec4 p1 = gl_in[1].gl_Position;
    vec3 cameraPoint = useFisheyeProjection ? vec3(0., 0., -1000.) : (projectionMatrix * vec4(cameraPosition, 1.)).xyz;
    vec3 side = normalize(cross(p1.xyz - p0.xyz, p0.xyz - cameraPoint));
    vec4 offset = vec4(side.x * primitiveHalfSize, side.y * primitiveHalfSize * aspectRatio, 0., 0.);
    emit(p1 - offset, 1, vec3(1., 0., 0.));
    emit(p0 - offset, 0, vec3(0., 1., 0.));
    emit(p0 + offset, 0, vec3(0., 0., 1.));
    EndPrimitive();
    emit(p0 + offset, 0, vec3(1., 0., 0.));
    emit(p1 + offset, 1, vec3(0., 1., 0.));
    emit(p1 - offset, 1, vec3(0., 0., 1.));
    EndPrimitive();
}
)GLSL";

// Passes the triangle through and adds the edge distances. Each component is 1 at its own vertex
// and 0 along the opposite edge, so the center has 1/3 in all three. The y component is 0 on the
// edge between the first and last vertex; that is the third edge, so the mesh's vertex order
// decides which edge can be hidden.
const char *const wireframeTriangleGeometry = R"GLSL(#version 150 compatibility
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 geometryVertexColor[];
out vec3 geometryDistanceFromEdge;
out vec4 fragmentVertexColor;
void main()
{
    const vec3 distances[3] = vec3[3](vec3(1., 0., 0.), vec3(0., 1., 0.), vec3(0., 0., 1.));
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        geometryDistanceFromEdge = distances[i];
        fragmentVertexColor = geometryVertexColor[i];
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";

// Prefixed with the version and the SCREENSPACE definition at each event.
const char *const wireframeFragment = R"GLSL(uniform vec4 frontLineColor;
uniform vec4 backLineColor;
uniform float width;
uniform float standoffWidth;
uniform bool showThirdEdge;
varying vec3 geometryDistanceFromEdge;
varying vec4 fragmentVertexColor;
void main()
{
    vec3 d = geometryDistanceFromEdge;
    vec3 filterWidth = fwidth(d) / 2.;
#if SCREENSPACE
    // Widths in multiples of d's screen-space rate of change: lines keep their width on screen.
    float scaledWidth = width * 20.;
    float swidth = (width + standoffWidth) * 20.;
    vec3 edge = smoothstep(filterWidth * (scaledWidth - 1.), filterWidth * (scaledWidth + 1.), d);
    vec3 standoffEdge = smoothstep(filterWidth * (swidth - 1.), filterWidth * (swidth + 1.), d);
#else
    float swidth = width + standoffWidth;
    vec3 edge = smoothstep(width - filterWidth, width + filterWidth, d);
    vec3 standoffEdge = smoothstep(swidth - filterWidth, swidth + filterWidth, d);
#endif
    float minStandoff = min(standoffEdge.x, standoffEdge.z);
    if (showThirdEdge)
        minStandoff = min(minStandoff, standoffEdge.y);
    if (minStandoff > .999)
        discard;
    float minEdge = min(edge.x, edge.z);
    if (showThirdEdge)
        minEdge = min(minEdge, edge.y);
    vec4 color = (gl_FrontFacing ? frontLineColor : backLineColor) * fragmentVertexColor;
    if (standoffWidth > 0.) {
        if (width > 0.)
            gl_FragColor = mix(mix(color, vec4(0., 0., 0., 1.), minEdge), vec4(0.), minStandoff);
        else
            gl_FragColor = mix(vec4(0., 0., 0., 1.), vec4(0.), minStandoff);
    } else {
        if (width > 0.)
            gl_FragColor = vec4(color.rgb, mix(color.a, 0., minEdge));
        else
            discard;
    }
}
)GLSL";

}  // namespace

extern "C" {

const char *qel_shader_make_wireframe__moduleDetails =
    "{\"title\":\"Make Wireframe Shader\",\"keywords\":[\"outline\",\"edges\",\"lines\",\"mesh\",\"material\"],"
    "\"version\":\"1.1.0\",\"dependencies\":[],\"node\":{\"exampleCompositions\":[]}}";

// Each event builds a separate shader, since uniformWidth is compiled into the fragment text and
// cannot be switched by a uniform. Shaders given out earlier are not touched.
void qel_shader_make_wireframe__nodeEvent(QelColor frontColor, QelColor backColor, QelReal width, QelReal standoffWidth,
                                          QelBoolean showThirdEdge, QelBoolean uniformWidth, QelShader *shader)
{
    // Stored before the null check, so a failed make puts null in the output instead of leaving an
    // earlier shader there.
    QelShader made = QelShader_make("Wireframe Shader");
    *shader = made;
    if (!made)
        return;
    // The fragment stage fades its borders by lowering alpha towards 0, and this flag asks for
    // that alpha to be used as coverage.
    made->useAlphaAsCoverage = true;
    // GLSL wants the version directive ahead of any other code, so it and the definition are put
    // in front here. A true uniformWidth gives SCREENSPACE 1, where widths follow the screen;
    // otherwise they are fractions of the distance across each triangle.
    char *fragment =
        QelText_format("#version 120\n#define SCREENSPACE %d\n\n%s", uniformWidth ? 1 : 0, wireframeFragment);
    // One fragment text serves all three kinds because every geometry stage writes the same two
    // outputs, the edge distances and the vertex color. A new geometry stage has to write both.
    QelShader_addSource(made, QelMesh_Points, wireframeVertex, wireframePointGeometry, fragment);
    // Two triangles per point, matching the six vertices its geometry stage emits in two strips;
    // keep this in step with that stage.
    QelShader_setExpectedOutputPrimitiveCount(made, QelMesh_Points, 2);
    QelShader_addSource(made, QelMesh_IndividualLines, wireframeVertex, wireframeLineGeometry, fragment);
    QelShader_setExpectedOutputPrimitiveCount(made, QelMesh_IndividualLines, 2);
    // No output count is set here: this stage emits one triangle for each one it receives.
    QelShader_addSource(made, QelMesh_IndividualTriangles, wireframeVertex, wireframeTriangleGeometry, fragment);
    // All three calls above read this text, so it can be freed only after the last of them.
    free(fragment);
    // The fragment stage picks between the two colors by gl_FrontFacing and multiplies the choice
    // by the vertex color.
    QelShader_setUniform_QelColor(made, "frontLineColor", frontColor);
    QelShader_setUniform_QelColor(made, "backLineColor", backColor);
    // Halved because two triangles that share an edge each draw their own side of the line. A
    // width of 0.1 is sent as 0.05, so the line reaches distance 0.05 in each triangle; with
    // uniformWidth, 0.05 * 20 makes it 1 filter width.
    QelShader_setUniform_QelReal(made, "width", width / 2);
    // The shader adds this to the line's half width. With 0.1 for both, color reaches distance
    // 0.05, black follows up to 0.1, and pixels well beyond are discarded. A standoff of 0 leaves
    // out the black band and fades the line's alpha instead; if the width is 0 as well, nothing is
    // drawn.
    QelShader_setUniform_QelReal(made, "standoffWidth", standoffWidth / 2);
    // When false, the fragment stage ignores the distance's y component for both the line and its
    // standoff.
    QelShader_setUniform_QelBoolean(made, "showThirdEdge", showThirdEdge);
}
}
