// Constructive solid geometry on closed triangle meshes through BSP trees of convex polygons.
// Union, intersection and difference of two models; scene-object conversion lives with the
// scene-object type. Plain classes with no shared state: separate trees may be worked on from
// separate threads. Every walk over a tree is iterative (first-in-first-out work lists), so
// the depth of a tree never bounds the stack.
#pragma once

#include <vector>

extern "C" const char *csgjs__moduleDetails;

struct csgjs_vector
{
    float x = 0, y = 0, z = 0;
    csgjs_vector() = default;
    csgjs_vector(float x, float y, float z) : x(x), y(y), z(z) {}
};

csgjs_vector operator-(const csgjs_vector &a, const csgjs_vector &b);
float dot(const csgjs_vector &a, const csgjs_vector &b);
float length(const csgjs_vector &a);
csgjs_vector lerp(const csgjs_vector &a, const csgjs_vector &b, float t);

struct csgjs_vertex
{
    csgjs_vector pos;
    csgjs_vector normal;
    csgjs_vector uv;  // texture coordinate in x and y; z is 0
};

struct csgjs_polygon;

struct csgjs_plane
{
    csgjs_vector normal;
    float w = 0;  // distance from the origin along the normal

    csgjs_plane() = default;
    csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c);
    bool ok() const;
    void flip();
    void splitPolygon(const csgjs_polygon &polygon, std::vector<csgjs_polygon> &coplanarFront,
                      std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                      std::vector<csgjs_polygon> &back, float epsilon) const;
};

struct csgjs_polygon
{
    std::vector<csgjs_vertex> vertices;  // convex ring, counter-clockwise seen from the front
    csgjs_plane plane;

    csgjs_polygon() = default;
    explicit csgjs_polygon(const std::vector<csgjs_vertex> &vertices);
    void flip();
};

struct csgjs_csgnode
{
    std::vector<csgjs_polygon> polygons;  // those lying in the node's plane
    csgjs_csgnode *front = nullptr;
    csgjs_csgnode *back = nullptr;
    csgjs_plane plane;

    csgjs_csgnode() = default;
    csgjs_csgnode(const std::vector<csgjs_polygon> &polygons, float epsilon);
    ~csgjs_csgnode();
    csgjs_csgnode(const csgjs_csgnode &) = delete;
    csgjs_csgnode &operator=(const csgjs_csgnode &) = delete;

    void build(const std::vector<csgjs_polygon> &polygons, float epsilon);
    csgjs_csgnode *clone() const;
    void invert();
    std::vector<csgjs_polygon> clipPolygons(const std::vector<csgjs_polygon> &polygons, float epsilon) const;
    void clipTo(const csgjs_csgnode *other, float epsilon);
    std::vector<csgjs_polygon> allPolygons() const;
};

struct csgjs_model
{
    std::vector<csgjs_vertex> vertices;
    std::vector<int> indices;  // every three consecutive indices name one triangle
};

csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon);
csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon);
csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon);
