"""An environment with a Scenio client sends its changes to the application."""

from tarvox import Box, Environment, Frame, Obstacle, Scenio, Sphere, robots


def keys(messages):
    return [m["key"] for m in messages]


def test_auto_sync_sends_the_changes(scenio_side, client):
    arm = robots.UniversalUR5e()
    arm.name = "ur"
    env = Environment(arm)
    table = env.add_obstacle("table", Box(1.0, 1.0, 0.1), Frame(z=-0.1))
    env.sync_with(client)
    assert env.scenio is client
    assert keys(scenio_side.messages(1)) == ["add-obstacle"]
    ball = env.add_obstacle("ball", Sphere(0.1), Frame(x=1.0))
    env.remove_obstacle(ball)
    env.remove_obstacle("table")
    env.add_obstacle(Obstacle("tagged", Sphere(0.1), Frame(x=2.0)))
    env.remove_obstacles_by_tag("t")
    env.update_joint_position(arm, [0.1] * 6)
    env.update_robot(arm)
    received = scenio_side.messages(8)
    assert keys(received) == [
        "add-obstacle",
        "remove-obstacle",
        "remove-obstacle",
        "add-obstacle",
        "remove-by-tag",
        "set-joint-position",
        "set-end-effector",
        "set-item",
    ]
    assert table.name == "table"


def test_without_auto_sync_nothing_is_sent(scenio_side):
    client = Scenio(auto_sync=False, auto_connect=False)
    client.port = scenio_side.port
    assert client.reconnect(10.0)
    arm = robots.UniversalUR5e()
    env = Environment(arm)
    env.add_obstacle(Sphere(0.1), Frame(x=3.0))
    env.sync_with(client)
    env.add_obstacle(Sphere(0.1), Frame(x=1.0))
    env.update_joint_position(arm, [0.0] * 6)
    # The next message the application sees is the one sent directly.
    assert client.run_action(Scenio.Events.remove_by_name("n"))
    assert keys(scenio_side.messages(1)) == ["remove-by-name"]
