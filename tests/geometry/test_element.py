import gc
import weakref

import pytest
from tarvox import Box, Element, Frame, Obstacle


@pytest.fixture
def element():
    # Element has no constructor of its own; every scene object is one.
    return Obstacle(
        "part", Box(1, 1, 1), tags=["Fragile", "speed=0.5", "Color=red", "n=abc", "empty="]
    )


def test_element_is_base_without_constructor(element):
    assert isinstance(element, Element)
    with pytest.raises(TypeError) as info:
        Element()
    assert str(info.value) == "tarvox.Element: No constructor defined!"


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda e: e.has_tag("fragile"), True),
        (lambda e: e.has_tag("FRAGILE"), True),
        (lambda e: e.has_tag("speed"), True),
        (lambda e: e.has_tag("speed=0.5"), False),
        (lambda e: e.has_tag("missing"), False),
        (lambda e: e.get_parameter("speed"), "0.5"),
        (lambda e: e.get_parameter("COLOR"), "red"),
        (lambda e: e.get_parameter("fragile"), None),
        (lambda e: e.get_parameter("missing"), None),
        (lambda e: e.get_parameter("empty"), ""),
        (lambda e: e.get_parameter(tag="Speed", default_value=1), 0.5),
        (lambda e: e.get_parameter("missing", 2), 2.0),
        (lambda e: e.get_parameter("n", 3.5), 3.5),
        (lambda e: e.get_parameter("fragile", -1.0), -1.0),
    ],
)
def test_tags_and_parameters(element, call, expected):
    result = call(element)
    assert result == expected and type(result) is type(expected)


def test_tag_query_type_errors(element):
    with pytest.raises(TypeError):
        element.has_tag(1)
    with pytest.raises(TypeError):
        element.get_parameter("speed", "1")


def test_tags_are_copied(element):
    tags = element.tags
    tags.append("new")
    assert "new" not in element.tags and element.tags is not element.tags
    element.tags = ("a", "b=1")
    assert element.tags == ["a", "b=1"] and element.get_parameter("b", 0) == 1.0
    with pytest.raises(TypeError):
        element.tags = "abc"
    with pytest.raises(TypeError):
        element.tags = ["a", 1]
    assert element.tags == ["a", "b=1"]


def test_name(element):
    assert element.name == "part"
    element.name = "other"
    assert element.name == "other"
    with pytest.raises(TypeError):
        element.name = None


def test_origin_is_a_view_that_keeps_the_element_alive():
    element = Obstacle(Box(1, 1, 1))
    view = element.origin
    assert view.matrix == Frame.Identity().matrix
    new = Frame(x=1, c=0.5)
    element.origin = new
    assert view.matrix == new.matrix  # refers into the element
    assert element.origin.matrix == new.matrix
    new_copy = list(new.matrix)
    element.origin = Frame(y=5)
    assert new.matrix == new_copy  # assignment copied the frame
    alive = weakref.ref(element)
    del element
    gc.collect()
    assert alive() is not None
    assert view.translation == [0.0, 5.0, 0.0]
    del view
    gc.collect()
    assert alive() is None
