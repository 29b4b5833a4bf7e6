/*
 * Caches prepared convex pieces by content: a byte hash picks candidates in a mutex-guarded
 * multimap, an exact comparison confirms a match, and a miss builds the FCL shape, hull and
 * capsule outside the lock, then stores them.
 */
#include "convex_parts.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tarvox::collision {

namespace {

struct Entry {
    // Copies kept for the exact comparison that settles hash collisions.
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Convex::Triangle> triangles;
    std::shared_ptr<const ConvexParts> parts;
};

std::uint64_t hash_of(const std::vector<Eigen::Vector3d>& vertices,
                      const std::vector<Convex::Triangle>& triangles) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the bytes
    auto mix = [&h](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    };
    for (const auto& v : vertices) mix(v.data(), sizeof(double) * 3);
    for (const auto& t : triangles) mix(t.data(), sizeof(t[0]) * 3);
    return h;
}

}  // namespace

std::shared_ptr<const ConvexParts> convex_parts(
    const std::vector<Eigen::Vector3d>& vertices, const std::vector<Convex::Triangle>& triangles,
    const std::function<std::shared_ptr<fcl::CollisionGeometryd>()>& make_geometry) {
    constexpr std::size_t capacity = 4096;
    static std::mutex mutex;
    static std::unordered_multimap<std::uint64_t, Entry> cache;
    const std::uint64_t key = hash_of(vertices, triangles);
    {
        std::lock_guard lock(mutex);
        // Several entries can share a key, so each candidate is compared in full.
        auto [first, last] = cache.equal_range(key);
        for (auto at = first; at != last; ++at)
            if (at->second.vertices == vertices && at->second.triangles == triangles)
                return at->second.parts;
    }
    // Built without the lock, so two threads missing at once each build and store a copy, and the
    // multimap keeps both.
    auto parts = std::make_shared<ConvexParts>();
    parts->geometry = make_geometry();
    if (!vertices.empty() && vertices.size() <= Hull::max_vertices) {
        parts->hull = std::make_shared<const Hull>(vertices, triangles);
        parts->bound = bounding_capsule(vertices);
    }
    std::lock_guard lock(mutex);
    // The whole cache is dropped at capacity, while parts already handed out stay alive through
    // their shared pointers.
    if (cache.size() >= capacity) cache.clear();
    cache.emplace(key, Entry{vertices, triangles, parts});
    return parts;
}

}  // namespace tarvox::collision
