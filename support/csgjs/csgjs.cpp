// BSP-tree solid modelling: splitting, building, clipping and the three boolean operations.
// Trees are walked breadth first with deques of work items, front child before back child,
// which also fixes the order of polygons in every result. Zero-area triangles are left out
// of the trees: their plane is undefined and would make a node that clips nothing.

#include "csgjs.h"

#include <cmath>
#include <deque>
#include <utility>

extern "C" {
const char *csgjs__moduleDetails = "{ \"title\" : \"CSGJS\" }";
}

namespace {

// The values are bits, so OR-ing the sides of all vertices classifies the whole polygon: FRONT |
// BACK is SPANNING, and COPLANAR adds nothing. Renumbering them would break splitPolygon.
enum Side
{
    COPLANAR = 0,
    FRONT = 1,
    BACK = 2,
    SPANNING = 3
};

csgjs_vector cross(const csgjs_vector &a, const csgjs_vector &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

csgjs_vector scaled(const csgjs_vector &a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}

// The blended normal isn't scaled back to unit length, so between two differing normals it comes
// out shorter than they are.
csgjs_vertex interpolate(const csgjs_vertex &a, const csgjs_vertex &b, float t)
{
    return {lerp(a.pos, b.pos, t), lerp(a.normal, b.normal, t), lerp(a.uv, b.uv, t)};
}

// A piece made by a split lies in its parent's plane; where its own first three vertices are
// collinear (a vertex inserted on an edge) the parent's plane stands in.
csgjs_polygon makePiece(const std::vector<csgjs_vertex> &vertices, const csgjs_plane &parentPlane)
{
    csgjs_polygon piece(vertices);
    if (!piece.plane.ok())
        piece.plane = parentPlane;
    return piece;
}

// Turns each index triple into a triangle, skipping triples that point outside the vertex list and
// triangles without a usable plane. The loop tests i + 2 < size rather than i < size - 2, which
// would wrap round for an empty list. Of 7 indices, the triples at 0 and 3 are read and the last
// index is ignored.
std::vector<csgjs_polygon> modelToPolygons(const csgjs_model &model)
{
    std::vector<csgjs_polygon> polygons;
    size_t vertexCount = model.vertices.size();
    for (size_t i = 0; i + 2 < model.indices.size(); i += 3)
    {
        int a = model.indices[i], b = model.indices[i + 1], c = model.indices[i + 2];
        if (a < 0 || b < 0 || c < 0 || size_t(a) >= vertexCount || size_t(b) >= vertexCount || size_t(c) >= vertexCount)
            continue;
        csgjs_polygon polygon({model.vertices[a], model.vertices[b], model.vertices[c]});
        if (polygon.plane.ok())
            polygons.push_back(std::move(polygon));
    }
    return polygons;
}

// Cuts each polygon into a fan around its first vertex, which is right only for convex polygons;
// pieces of triangles cut by planes stay convex. Vertices aren't shared between triangles, so the
// indices simply count up: a four-sided piece gives (0,1,2) and (0,2,3) as six vertices with
// indices 0 to 5.
csgjs_model polygonsToModel(const std::vector<csgjs_polygon> &polygons)
{
    csgjs_model model;
    int p = 0;
    for (const csgjs_polygon &polygon : polygons)
        for (size_t j = 2; j < polygon.vertices.size(); ++j)
        {
            model.vertices.push_back(polygon.vertices[0]);
            model.vertices.push_back(polygon.vertices[j - 1]);
            model.vertices.push_back(polygon.vertices[j]);
            model.indices.push_back(p);
            model.indices.push_back(p + 1);
            model.indices.push_back(p + 2);
            p += 3;
        }
    return model;
}

// Visits every node breadth first, front before back, and hands each to the visitor.
template <typename Node, typename Visit> void walk(Node *root, Visit visit)
{
    std::deque<Node *> work{root};
    while (!work.empty())
    {
        Node *node = work.front();
        work.pop_front();
        // The children are read after the visit, so a visitor may swap them, as invert does, and
        // both are still reached.
        visit(node);
        if (node->front)
            work.push_back(node->front);
        if (node->back)
            work.push_back(node->back);
    }
}

// Runs one boolean operation on clones of A and B (neither changes) and builds the result
// from the polygons left in the first clone.
template <typename Steps>
csgjs_csgnode *combine(const csgjs_csgnode *A, const csgjs_csgnode *B, float epsilon, Steps steps)
{
    csgjs_csgnode *a = A->clone(), *b = B->clone();
    steps(a, b);
    // allPolygons returns copies, so the clones can be deleted afterwards. Building a fresh tree
    // leaves behind the planes of nodes whose polygons were all clipped away. The caller owns the
    // result.
    csgjs_csgnode *result = new csgjs_csgnode(a->allPolygons(), epsilon);
    delete a;
    delete b;
    return result;
}

// Each tree loses the surface that lies inside the other, then what is left of b is added to a.
csgjs_csgnode *treeUnion(const csgjs_csgnode *A, const csgjs_csgnode *B, float epsilon)
{
    return combine(A, B, epsilon, [epsilon](csgjs_csgnode *a, csgjs_csgnode *b) {
        a->clipTo(b, epsilon);
        b->clipTo(a, epsilon);
        // After the first two clips, faces that coincide and point the same way survive in both
        // trees. Inverting b makes its copies face against a, so the next clip treats them as
        // lying behind a's plane and can drop them. The second inversion restores b's direction.
        // Without this round trip shared faces would appear twice.
        b->invert();
        b->clipTo(a, epsilon);
        b->invert();
        a->build(b->allPolygons(), epsilon);
    });
}

// Works by complements: A and B together is the inverse of (not A) joined with (not B). While a is
// inverted, clipping b against it removes what lies outside A, and clipping a against the inverted
// b removes what lies outside B. The second clip of b removes coinciding faces, as in treeUnion.
csgjs_csgnode *treeIntersection(const csgjs_csgnode *A, const csgjs_csgnode *B, float epsilon)
{
    return combine(A, B, epsilon, [epsilon](csgjs_csgnode *a, csgjs_csgnode *b) {
        a->invert();
        b->clipTo(a, epsilon);
        b->invert();
        a->clipTo(b, epsilon);
        b->clipTo(a, epsilon);
        a->build(b->allPolygons(), epsilon);
        a->invert();
    });
}

// A minus B is the inverse of (not A) joined with B, so the steps between the two inversions of a
// are exactly those of treeUnion. The last inversion also turns the faces taken from b, so the
// walls of the cut face out of the remaining solid.
csgjs_csgnode *treeDifference(const csgjs_csgnode *A, const csgjs_csgnode *B, float epsilon)
{
    return combine(A, B, epsilon, [epsilon](csgjs_csgnode *a, csgjs_csgnode *b) {
        a->invert();
        a->clipTo(b, epsilon);
        b->clipTo(a, epsilon);
        b->invert();
        b->clipTo(a, epsilon);
        b->invert();
        a->build(b->allPolygons(), epsilon);
        a->invert();
    });
}

enum class Operation
{
    Union,
    Intersection,
    Difference
};

// Both models should be closed surfaces whose triangles wind counter-clockwise seen from outside,
// because clipping takes the space behind the faces as solid.
csgjs_model operate(const csgjs_model &modelA, const csgjs_model &modelB, float epsilon, Operation operation)
{
    std::vector<csgjs_polygon> polygonsA = modelToPolygons(modelA);
    std::vector<csgjs_polygon> polygonsB = modelToPolygons(modelB);

    // A model without triangles is the empty solid. A BSP node without a plane would clip
    // nothing, so the empty solid is answered here instead of by the trees.
    if (polygonsA.empty() || polygonsB.empty())
    {
        switch (operation)
        {
        // With both models empty this converts the empty polygonsB and gives an empty model. A
        // model returned here still goes through polygonsToModel, so its vertices come back
        // unshared and its zero-area triangles are gone.
        case Operation::Union: return polygonsToModel(polygonsA.empty() ? polygonsB : polygonsA);
        case Operation::Intersection: return {};
        case Operation::Difference: return polygonsA.empty() ? csgjs_model{} : polygonsToModel(polygonsA);
        }
    }

    csgjs_csgnode A(polygonsA, epsilon);
    csgjs_csgnode B(polygonsB, epsilon);
    csgjs_csgnode *result = nullptr;
    switch (operation)
    {
    case Operation::Union: result = treeUnion(&A, &B, epsilon); break;
    case Operation::Intersection: result = treeIntersection(&A, &B, epsilon); break;
    case Operation::Difference: result = treeDifference(&A, &B, epsilon); break;
    }
    csgjs_model model = polygonsToModel(result->allPolygons());
    delete result;
    return model;
}

}  // namespace

csgjs_vector operator-(const csgjs_vector &a, const csgjs_vector &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float dot(const csgjs_vector &a, const csgjs_vector &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float length(const csgjs_vector &a)
{
    return std::sqrt(dot(a, a));
}

csgjs_vector lerp(const csgjs_vector &a, const csgjs_vector &b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// The normal points to the side from which a, b, c run counter-clockwise, and w is the plane's
// distance from the origin along it. For (0,0,2), (1,0,2), (0,1,2) the normal is (0,0,1) and w is
// 2. Collinear points give a zero cross product, and scaling it by 1/0 yields NaN components,
// which ok() rejects.
csgjs_plane::csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c)
{
    csgjs_vector n = cross(b - a, c - a);
    normal = scaled(n, 1.0f / length(n));
    w = dot(normal, a);
}

bool csgjs_plane::ok() const
{
    return length(normal) > 0.0f;  // false for NaN components too
}

// Negating both parts keeps the same set of points but changes the sign of every distance, so
// front and back trade places.
void csgjs_plane::flip()
{
    normal = scaled(normal, -1.0f);
    w = -w;
}

// Only appends to the outputs, and callers rely on that by passing one vector for several of them:
// build collects both coplanar kinds in the node, clipPolygons merges them into front and back.
// The polygon itself must not live in an output vector, since an append could move it.
void csgjs_plane::splitPolygon(const csgjs_polygon &polygon, std::vector<csgjs_polygon> &coplanarFront,
                               std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                               std::vector<csgjs_polygon> &back, float epsilon) const
{
    int polygonType = COPLANAR;
    std::vector<int> types;
    types.reserve(polygon.vertices.size());
    for (const csgjs_vertex &vertex : polygon.vertices)
    {
        // The normal has unit length, so t is a signed distance in model units and epsilon is half
        // the thickness of the plane. With epsilon 0.01, a vertex 0.005 away counts as lying on
        // the plane.
        float t = dot(normal, vertex.pos) - w;
        int type = (t < -epsilon) ? BACK : ((t > epsilon) ? FRONT : COPLANAR);
        polygonType |= type;
        types.push_back(type);
    }

    switch (polygonType)
    {
    case COPLANAR:
        // Facing decides the list for a polygon in the plane. build ignores the difference, but
        // clipPolygons depends on it to tell a coinciding face from an opposed one.
        if (dot(normal, polygon.plane.normal) > 0)
            coplanarFront.push_back(polygon);
        else
            coplanarBack.push_back(polygon);
        break;
    case FRONT: front.push_back(polygon); break;
    case BACK: back.push_back(polygon); break;
    case SPANNING: {
        std::vector<csgjs_vertex> f, b;
        size_t n = polygon.vertices.size();
        // Walks the edges in order, so both pieces keep the winding of the original. For a
        // triangle with distances 1, 1, -1, the front piece gets the first two vertices and both
        // cut points, and the back piece gets the two cut points and the third vertex.
        for (size_t i = 0; i < n; ++i)
        {
            size_t j = (i + 1) % n;
            int ti = types[i], tj = types[j];
            const csgjs_vertex &vi = polygon.vertices[i], &vj = polygon.vertices[j];
            // A vertex on the plane passes both tests and goes into both pieces, where it serves
            // as a corner without any cut.
            if (ti != BACK)
                f.push_back(vi);
            if (ti != FRONT)
                b.push_back(vi);
            // Only an edge running from FRONT to BACK is cut; one that ends on the plane already
            // has its corner there. For distances 3 and -1, t is -3 / -4 = 0.75 of the way from vi
            // to vj. With epsilon not negative the ends lie on opposite sides, so the divisor
            // isn't zero.
            if ((ti | tj) == SPANNING)
            {
                float t = (w - dot(normal, vi.pos)) / dot(normal, vj.pos - vi.pos);
                csgjs_vertex v = interpolate(vi, vj, t);
                f.push_back(v);
                b.push_back(v);
            }
        }
        if (f.size() >= 3)
            front.push_back(makePiece(f, polygon.plane));
        if (b.size() >= 3)
            back.push_back(makePiece(b, polygon.plane));
        break;
    }
    }
}

// The plane comes from the first three vertices alone; any further ones are expected to lie in it.
csgjs_polygon::csgjs_polygon(const std::vector<csgjs_vertex> &list) : vertices(list)
{
    if (vertices.size() >= 3)
        plane = csgjs_plane(vertices[0].pos, vertices[1].pos, vertices[2].pos);
}

void csgjs_polygon::flip()
{
    std::vector<csgjs_vertex> reversed(vertices.rbegin(), vertices.rend());
    for (csgjs_vertex &vertex : reversed)
        vertex.normal = scaled(vertex.normal, -1.0f);
    // Reversing the order keeps the winding in step with the flipped normal. The plane is flipped
    // rather than worked out again, so a plane that makePiece took from the parent isn't lost.
    vertices = std::move(reversed);
    plane.flip();
}

csgjs_csgnode::csgjs_csgnode(const std::vector<csgjs_polygon> &list, float epsilon)
{
    build(list, epsilon);
}

csgjs_csgnode::~csgjs_csgnode()
{
    // Detach the whole subtree first, so each deletion below meets a childless node.
    std::deque<csgjs_csgnode *> work{this};
    std::vector<csgjs_csgnode *> detached;
    while (!work.empty())
    {
        csgjs_csgnode *node = work.front();
        work.pop_front();
        for (csgjs_csgnode **child : {&node->front, &node->back})
            if (*child)
            {
                work.push_back(*child);
                detached.push_back(*child);
                *child = nullptr;
            }
    }
    // The node being destroyed isn't in the list, only its descendants. However deep the tree,
    // destructors nest just one level, so a long chain of nodes can't exhaust the stack.
    for (csgjs_csgnode *node : detached)
        delete node;
}

// Also adds to a tree that already has nodes, as the boolean operations do when they merge b into
// a: polygons sink through the existing planes, and new nodes appear only where a child is
// missing.
void csgjs_csgnode::build(const std::vector<csgjs_polygon> &list, float epsilon)
{
    if (list.empty())
        return;
    std::deque<std::pair<csgjs_csgnode *, std::vector<csgjs_polygon>>> work;
    work.emplace_back(this, list);
    while (!work.empty())
    {
        // The entry is moved out before pop_front destroys it.
        auto [node, polygons] = std::move(work.front());
        work.pop_front();
        if (!node->plane.ok())
        {
            for (const csgjs_polygon &polygon : polygons)
                if (polygon.plane.ok())
                {
                    // The first usable polygon supplies the dividing plane. Lying within epsilon
                    // of its own plane, it stays at this node, which is what makes the lists
                    // handed down shorter and ends the loop.
                    node->plane = polygon.plane;
                    break;
                }
            if (!node->plane.ok())
                continue;  // nothing but zero-area polygons: no surface to keep
        }
        std::vector<csgjs_polygon> frontList, backList;
        for (const csgjs_polygon &polygon : polygons)
        {
            if (!polygon.plane.ok())
                continue;
            node->plane.splitPolygon(polygon, node->polygons, node->polygons, frontList, backList, epsilon);
        }
        if (!frontList.empty())
        {
            if (!node->front)
                node->front = new csgjs_csgnode;
            work.emplace_back(node->front, std::move(frontList));
        }
        // A child is made only when it has polygons to receive. An empty back child would have no
        // plane, and clipPolygons would then keep whatever reached it instead of dropping it as
        // inside the solid.
        if (!backList.empty())
        {
            if (!node->back)
                node->back = new csgjs_csgnode;
            work.emplace_back(node->back, std::move(backList));
        }
    }
}

// Copies the polygons too, so clipping or inverting the clone leaves the source as it was. The
// caller owns the returned root.
csgjs_csgnode *csgjs_csgnode::clone() const
{
    csgjs_csgnode *root = new csgjs_csgnode;
    std::deque<std::pair<const csgjs_csgnode *, csgjs_csgnode *>> work;
    work.emplace_back(this, root);
    while (!work.empty())
    {
        auto [source, copy] = work.front();
        work.pop_front();
        copy->polygons = source->polygons;
        copy->plane = source->plane;
        if (source->front)
        {
            copy->front = new csgjs_csgnode;
            work.emplace_back(source->front, copy->front);
        }
        if (source->back)
        {
            copy->back = new csgjs_csgnode;
            work.emplace_back(source->back, copy->back);
        }
    }
    return root;
}

// Exchanges solid and empty space; a second call restores the tree.
void csgjs_csgnode::invert()
{
    walk(this, [](csgjs_csgnode *node) {
        for (csgjs_polygon &polygon : node->polygons)
            polygon.flip();
        node->plane.flip();
        // With the plane flipped, what lay in front of it now lies behind, so the subtrees must
        // change places too.
        std::swap(node->front, node->back);
    });
}

// Returns the parts of the list that lie outside the solid this tree describes, cut where they
// cross its planes. Pieces sink to the side of each plane they lie on until a child is missing: at
// a missing front child they are outside and kept, at a missing back child they are inside and
// dropped.
std::vector<csgjs_polygon> csgjs_csgnode::clipPolygons(const std::vector<csgjs_polygon> &list, float epsilon) const
{
    std::vector<csgjs_polygon> result;
    std::deque<std::pair<const csgjs_csgnode *, std::vector<csgjs_polygon>>> work;
    work.emplace_back(this, list);
    while (!work.empty())
    {
        auto [node, polygons] = std::move(work.front());
        work.pop_front();
        if (!node->plane.ok())
        {
            result.insert(result.end(), polygons.begin(), polygons.end());
            continue;
        }
        std::vector<csgjs_polygon> frontList, backList;
        // A polygon in the plane goes to the front when it faces the same way as the plane and to
        // the back when it faces the other way. This is what lets the boolean operations remove
        // coinciding faces by inverting a tree.
        for (const csgjs_polygon &polygon : polygons)
            node->plane.splitPolygon(polygon, frontList, backList, frontList, backList, epsilon);
        if (node->front)
            work.emplace_back(node->front, std::move(frontList));
        else
            result.insert(result.end(), frontList.begin(), frontList.end());
        // Having no else here is what does the clipping: without a back child, backList is
        // discarded. In a convex solid such as a cube, the nodes form a chain of back children, so
        // only a piece behind every face falls off the end.
        if (node->back)
            work.emplace_back(node->back, std::move(backList));
    }
    return result;
}

// Replaces only the polygons. The planes and children stay, even in nodes left without polygons,
// so this tree still describes its whole solid when the other tree is clipped against it in a
// later step.
void csgjs_csgnode::clipTo(const csgjs_csgnode *other, float epsilon)
{
    walk(this, [&](csgjs_csgnode *node) { node->polygons = other->clipPolygons(node->polygons, epsilon); });
}

std::vector<csgjs_polygon> csgjs_csgnode::allPolygons() const
{
    std::vector<csgjs_polygon> result;
    walk(this,
         [&](const csgjs_csgnode *node) { result.insert(result.end(), node->polygons.begin(), node->polygons.end()); });
    return result;
}

csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon)
{
    return operate(a, b, epsilon, Operation::Union);
}

csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon)
{
    return operate(a, b, epsilon, Operation::Intersection);
}

// Unlike the other two operations, the order of the arguments matters here: b is cut out of a.
csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon)
{
    return operate(a, b, epsilon, Operation::Difference);
}
