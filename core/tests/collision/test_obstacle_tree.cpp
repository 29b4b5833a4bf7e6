// The obstacle tree under single insertions and removals: its structure stays
// whole and shallow whatever the order, and checks over an environment built
// obstacle by obstacle answer as over one built in one go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "collision/fcl/obstacle_tree.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/planning/environment.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using Eigen::Vector3d;
using tarvox::Frame;
using tarvox::Obstacle;
using tarvox::collision::ObstacleTree;
using Node = ObstacleTree::Node;

fcl::AABBd cube_at(const Vector3d& c, double half) {
    return fcl::AABBd(c - Vector3d::Constant(half), c + Vector3d::Constant(half));
}

bool contains(const fcl::AABBd& outer, const fcl::AABBd& inner) {
    return (outer.min_.array() <= inner.min_.array()).all() &&
           (outer.max_.array() >= inner.max_.array()).all();
}

// Walks the whole tree: parents and children agree, every box holds its
// children's, and the leaves are exactly the live entries with their boxes.
// Returns the greatest depth of a leaf.
std::size_t check_structure(const ObstacleTree& tree, const std::map<void*, fcl::AABBd>& live) {
    const Node* root = tree.root();
    EXPECT_EQ(tree.size(), live.size());
    if (!root) {
        EXPECT_TRUE(live.empty());
        return 0;
    }
    EXPECT_EQ(root->parent, nullptr);
    std::size_t leaves = 0, deepest = 0;
    std::vector<std::pair<const Node*, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->isLeaf()) {
            ++leaves;
            deepest = std::max(deepest, depth);
            const auto at = live.find(node->data);
            if (at == live.end()) {
                ADD_FAILURE() << "a leaf of no live entry";
                continue;
            }
            EXPECT_TRUE(at->second.equal(node->bv));
            continue;
        }
        for (const Node* child : node->children) {
            EXPECT_EQ(child->parent, node);
            EXPECT_TRUE(contains(node->bv, child->bv));
            stack.push_back({child, depth + 1});
        }
    }
    EXPECT_EQ(leaves, live.size());
    return deepest;
}

// Centres of `count` entries in the order they arrive.
std::vector<Vector3d> centres(const std::string& order, int count) {
    std::vector<Vector3d> out;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < count; ++i) {
        if (order == "line")
            out.emplace_back(0.01 * i, 0.0, 0.0);
        else if (order == "line backwards")
            out.emplace_back(-0.01 * i, 0.0, 0.0);
        else if (order == "grid")
            out.emplace_back(0.02 * (i % 40), 0.02 * ((i / 40) % 40), 0.02 * (i / 1600));
        else if (order == "spiral")
            out.emplace_back(0.001 * i * std::cos(0.1 * i), 0.001 * i * std::sin(0.1 * i), 0.0);
        else if (order == "one place")
            out.emplace_back(0.0, 0.0, 0.0);
        else
            out.emplace_back(u(rng), u(rng), u(rng));
    }
    return out;
}

class ObstacleTreeOrder : public testing::TestWithParam<std::string> {};

// Entries put in one by one, every third one taking out an earlier one (and
// every fifth putting it back elsewhere): the tree is whole after every step,
// never deeper than its size allows, and just as whole after a bulk start.
TEST_P(ObstacleTreeOrder, StaysWholeAndShallow) {
    const auto points = centres(GetParam(), 3000);
    ObstacleTree tree;
    std::map<void*, fcl::AABBd> live;
    std::map<void*, Node*> leaves;
    std::vector<int> ids(points.size());
    std::mt19937 rng(9);
    for (std::size_t i = 0; i < points.size(); ++i) {
        void* key = &ids[i];
        const auto box = cube_at(points[i], 0.004);
        leaves[key] = tree.insert(box, key);
        live[key] = box;
        EXPECT_LE(check_structure(tree, live), ObstacleTree::depth_limit(2 * tree.size() + 1)) << i;
        if (i % 3 == 2) {
            auto at = std::next(leaves.begin(), std::uniform_int_distribution<std::size_t>(
                                                    0, leaves.size() - 1)(rng));
            void* gone = at->first;
            tree.remove(at->second);
            leaves.erase(at);
            live.erase(gone);
            if (i % 5 == 0) {  // back at another place
                const auto moved = cube_at(points[i] + Vector3d(0, 0.5, 0), 0.004);
                leaves[gone] = tree.insert(moved, gone);
                live[gone] = moved;
            }
        }
        if (i % 250 == 0) check_structure(tree, live);
    }
    // Insertions alone keep the tightest bound.
    ObstacleTree grown;
    std::map<void*, fcl::AABBd> all;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto box = cube_at(points[i], 0.004);
        grown.insert(box, &ids[i]);
        all[&ids[i]] = box;
    }
    EXPECT_LE(check_structure(grown, all), ObstacleTree::depth_limit(grown.size()));
    EXPECT_EQ(grown.height(), check_structure(grown, all));
    // A bulk start, then single insertions and removals on top.
    ObstacleTree bulk;
    std::vector<std::pair<fcl::AABBd, void*>> first;
    std::map<void*, fcl::AABBd> in_bulk;
    for (std::size_t i = 0; i < points.size() / 2; ++i) {
        first.push_back({cube_at(points[i], 0.004), &ids[i]});
        in_bulk[&ids[i]] = first.back().first;
    }
    const auto made = bulk.insert_all(first);
    ASSERT_EQ(made.size(), first.size());
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i]->data, first[i].second);
    EXPECT_LE(check_structure(bulk, in_bulk), ObstacleTree::depth_limit(bulk.size()));
    for (std::size_t i = points.size() / 2; i < points.size(); ++i) {
        const auto box = cube_at(points[i], 0.004);
        bulk.insert(box, &ids[i]);
        in_bulk[&ids[i]] = box;
    }
    for (std::size_t i = 0; i < made.size(); i += 2) {
        bulk.remove(made[i]);
        in_bulk.erase(first[i].second);
    }
    EXPECT_LE(check_structure(bulk, in_bulk), ObstacleTree::depth_limit(2 * bulk.size() + 1));
    // Emptied, and filled again.
    for (std::size_t i = 1; i < made.size(); i += 2) {
        bulk.remove(made[i]);
        in_bulk.erase(first[i].second);
    }
    check_structure(bulk, in_bulk);
    while (!in_bulk.empty()) {
        // The remaining leaves, found by walking from the root.
        const Node* n = bulk.root();
        while (!n->isLeaf()) n = n->children[0];
        in_bulk.erase(n->data);
        bulk.remove(const_cast<Node*>(n));
    }
    EXPECT_EQ(bulk.size(), 0u);
    EXPECT_EQ(bulk.root(), nullptr);
    EXPECT_EQ(bulk.insert(cube_at(points[0], 0.004), &ids[0])->parent, nullptr);
}

// The leaves of a tree, by entry.
std::map<void*, Node*> leaves_of(const ObstacleTree& tree) {
    std::map<void*, Node*> out;
    std::vector<const Node*> stack;
    if (tree.root()) stack.push_back(tree.root());
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (node->isLeaf()) {
            out[node->data] = const_cast<Node*>(node);
        } else {
            stack.push_back(node->children[0]);
            stack.push_back(node->children[1]);
        }
    }
    return out;
}

// A tree that moves its leaves when it lays its nodes out anew, under single
// insertions and removals, then insertions of many at once: every leaf that
// insert and insert_all return, or that the tree says an entry moved to, is
// that entry's leaf in the tree, and removals through them keep it whole.
TEST_P(ObstacleTreeOrder, MovedLeavesAreFollowed) {
    const auto points = centres(GetParam(), 3000);
    std::map<void*, Node*> leaves;
    int moves = 0;
    ObstacleTree tree([&](Node* leaf) {
        leaves[leaf->data] = leaf;
        ++moves;
    });
    std::map<void*, fcl::AABBd> live;
    std::vector<int> ids(points.size());
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < 2000; ++i) {
        const auto box = cube_at(points[i], 0.004);
        leaves[&ids[i]] = tree.insert(box, &ids[i]);
        live[&ids[i]] = box;
        if (i % 3 == 2) {
            auto at = std::next(leaves.begin(), std::uniform_int_distribution<std::size_t>(
                                                    0, leaves.size() - 1)(rng));
            tree.remove(at->second);
            live.erase(at->first);
            leaves.erase(at);
        }
        if (i % 100 == 0) {
            check_structure(tree, live);
            EXPECT_EQ(leaves, leaves_of(tree)) << i;
        }
    }
    EXPECT_GT(moves, 0);
    check_structure(tree, live);
    EXPECT_EQ(leaves, leaves_of(tree));
    // Many at once into a tree that holds some: laid out once, at the end.
    std::vector<std::pair<fcl::AABBd, void*>> more;
    for (std::size_t i = 2000; i < points.size(); ++i) {
        more.push_back({cube_at(points[i], 0.004), &ids[i]});
        live[&ids[i]] = more.back().first;
    }
    const int before = moves;
    const auto made = tree.insert_all(more);
    EXPECT_GT(moves, before);
    for (std::size_t k = 0; k < made.size(); ++k) leaves[more[k].second] = made[k];
    check_structure(tree, live);
    EXPECT_EQ(leaves, leaves_of(tree));
    while (!leaves.empty()) {
        tree.remove(leaves.begin()->second);
        live.erase(leaves.begin()->first);
        leaves.erase(leaves.begin());
        if (leaves.size() % 97 == 0) {
            check_structure(tree, live);
            EXPECT_EQ(leaves, leaves_of(tree));
        }
    }
    EXPECT_EQ(tree.root(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, ObstacleTreeOrder,
                         testing::Values("line", "line backwards", "grid", "spiral", "one place",
                                         "random"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

std::shared_ptr<tarvox::RobotArm> ur5e() {
    return std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model("UniversalUR5e"));
}

// An environment whose obstacles came one by one along lines and rows through
// the arm's reach, with removals, moves and point cloud updates between, gives
// the answers of a checker built from the same obstacles in one go.
TEST(ObstacleModel, SingleChangesAnswerAsABulkBuild) {
    auto robot = ur5e();
    tarvox::Environment env{std::shared_ptr<tarvox::Robot>(robot)};
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::shared_ptr<Obstacle>> added;
    const auto add = [&](const Vector3d& at, int i) {
        if (i % 3 == 0)
            added.push_back(env.add_obstacle(tarvox::Sphere{0.012f},
                                             Frame::from_translation(at.x(), at.y(), at.z()),
                                             "000000", i % 7 == 0 ? 0.005f : 0.0f));
        else
            added.push_back(
                env.add_obstacle(tarvox::Box{0.02f, 0.015f, 0.01f},
                                 Frame::from_euler(at.x(), at.y(), at.z(), 0.3 * i, 0.2, 0.1 * i)));
    };
    for (int i = 0; i < 700; ++i) add(Vector3d(0.7, -0.7 + 0.002 * i, 0.1 + 0.0005 * i), i);
    for (int i = 0; i < 900; ++i)
        add(Vector3d(-0.6 + 0.04 * (i % 30), -0.6 + 0.04 * (i / 30), -0.1), i);
    tarvox::PointCloud cloud;
    for (int i = 0; i < 200; ++i)
        cloud.points.push_back({float(0.3 * u(rng)), float(0.3 * u(rng)), float(0.3 * u(rng))});
    cloud.resolution = 0.02f;
    auto points = env.add_obstacle(cloud, Frame::from_translation(-0.4, 0.2, 0.4));
    for (std::size_t i = 0; i < added.size(); i += 4) env.remove_obstacle(added[i]);
    for (std::size_t i = 1; i < added.size(); i += 8) {  // moved: out and back in
        env.remove_obstacle(added[i]);
        added[i]->origin =
            Frame::from_translation(-0.7 + 0.2 * u(rng), 0.6 * u(rng) - 0.3, 0.5 * u(rng));
        env.add_obstacle(added[i]);
    }
    points->collision.get_if<tarvox::PointCloud>()->points.resize(120);
    env.update_point_cloud(points);

    tarvox::collision::Scene bulk;
    bulk.robots = {robot};
    for (const auto& o : env.get_obstacles()) bulk.obstacles.push_back(*o);
    tarvox::collision::FclChecker reference(bulk);
    // As built change by change, then with every obstacle taken in anew at once.
    for (const bool rebuilt : {false, true}) {
        if (rebuilt) env.update_fixed_obstacles();
        const auto checker = env.make_checker({robot});
        int hits = 0;
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<double> q;
            for (std::size_t j = 0; j < 6; ++j)
                q.push_back(std::numbers::pi * (2.0 * u(rng) - 1.0));
            const bool free = reference.is_valid(q);
            EXPECT_EQ(checker->is_valid(q), free) << trial;
            EXPECT_EQ(env.check_collision(robot, q), !free) << trial;
            const double expected = reference.clearance(q);
            EXPECT_NEAR(std::max(checker->clearance(q), 0.0), std::max(expected, 0.0), 1e-9)
                << trial;
            hits += !free;
        }
        EXPECT_GT(hits, 30);
        EXPECT_LT(hits, 270);
    }
}

// An obstacle set changed one obstacle at a time (puts, removals, moves:
// its tree laid out anew now and then, its leaves and slots moved and made
// again) answers as a checker built from its obstacles in one go: through a
// checker made before any change (as an environment's cached ones) and one
// made after.
TEST(ObstacleModel, SetChangedOneByOneAnswersAsABulkBuild) {
    namespace collision = tarvox::collision;
    auto robot = ur5e();
    auto set = std::make_shared<collision::ObstacleSet>();
    collision::Scene shared;
    shared.robots = {robot};
    shared.obstacle_set = set;
    const collision::FclChecker early(shared);
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto somewhere = [&] {
        return Frame::from_euler(2.6 * u(rng) - 1.3, 2.6 * u(rng) - 1.3, 1.6 * u(rng) - 0.3,
                                 3.0 * u(rng), 3.0 * u(rng), 3.0 * u(rng));
    };
    std::vector<Obstacle> obstacles;
    for (int i = 0; i < 800; ++i) {
        if (i % 2)
            obstacles.emplace_back(tarvox::Sphere{0.01f + 0.01f * float(u(rng))}, somewhere());
        else
            obstacles.emplace_back(tarvox::Box{0.02f, 0.03f, 0.015f}, somewhere());
        obstacles.back().safety_margin = i % 7 == 0 ? 0.004f : 0.0f;
    }
    std::vector<char> in(obstacles.size(), 0);
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        set->put(&obstacles[i], collision::compile_obstacle(obstacles[i]));
        in[i] = 1;
        const std::size_t other = std::uniform_int_distribution<std::size_t>(0, i)(rng);
        if (i % 3 == 0 && in[other]) {
            set->erase(&obstacles[other]);
            in[other] = 0;
        } else if (i % 5 == 0 && in[other]) {  // moved: put anew in its place
            obstacles[other].origin = somewhere();
            set->put(&obstacles[other], collision::compile_obstacle(obstacles[other]));
        }
    }
    collision::Scene bulk;
    bulk.robots = {robot};
    for (std::size_t i = 0; i < obstacles.size(); ++i)
        if (in[i]) bulk.obstacles.push_back(obstacles[i]);
    const collision::FclChecker reference(bulk);
    const collision::FclChecker late(shared);
    int hits = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> q;
        for (std::size_t j = 0; j < 6; ++j) q.push_back(std::numbers::pi * (2.0 * u(rng) - 1.0));
        const bool free = reference.is_valid(q);
        EXPECT_EQ(early.is_valid(q), free) << trial;
        EXPECT_EQ(late.is_valid(q), free) << trial;
        const double expected = std::max(reference.clearance(q), 0.0);
        EXPECT_NEAR(std::max(early.clearance(q), 0.0), expected, 1e-9) << trial;
        EXPECT_NEAR(std::max(late.clearance(q), 0.0), expected, 1e-9) << trial;
        hits += !free;
    }
    EXPECT_GT(hits, 30);
    EXPECT_LT(hits, 270);
    // Emptied one by one: nothing left to meet.
    for (std::size_t i = 0; i < obstacles.size(); ++i) set->erase(&obstacles[i]);
    EXPECT_EQ(set->size(), 0u);
    EXPECT_FALSE(early.collides_with_obstacles(robot->get_default_position()));
}

}  // namespace
