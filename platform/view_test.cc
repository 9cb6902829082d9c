/*
 * Tests View against what its header promises: frame, bounds and center staying consistent,
 * starting values, subview order and moves between superviews, refusal of cycles, tag search
 * order, subview ownership and an ImageView's properties. The helpers build tagged views and read
 * subview tags back, so each order is checked as a list.
 */
#include "platform/view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/image_view.h"

namespace doridoraz {
namespace {

using Views = std::vector<std::shared_ptr<View>>;

// Made with std::make_shared so that viewWithTag can return the view itself through
// weak_from_this.
std::shared_ptr<View> viewTagged(int64_t tag) {
  auto view = std::make_shared<View>();
  view->setTag(tag);
  return view;
}

// Reduces subviews to their tags, back to front, so expected orders read as plain lists.
std::vector<int64_t> tagsOf(const Views& views) {
  std::vector<int64_t> tags;
  for (const auto& view : views) {
    tags.push_back(view->tag());
  }
  return tags;
}

TEST(ViewTest, FrameBoundsAndCenterMoveTogether) {
  // Origin (433,0) with size 414x720 puts the center at (433+207, 0+360) = (640,360); the bounds
  // keep the size with origin 0.
  View view(makeRect(433, 0, 414, 720));
  EXPECT_EQ(makeRect(0, 0, 414, 720), view.bounds());
  EXPECT_EQ((Point{640, 360}), view.center());

  view.setCenter({100, 100});
  // Centering at (100,100) gives origin (100-207, 100-360) = (-107,-260), with the size kept.
  EXPECT_EQ(makeRect(-107, -260, 414, 720), view.frame());

  // New bounds keep the center; their origin is the view's own.
  view.setBounds(makeRect(5, 6, 200, 100));
  // The center stays at (100,100), so a 200x100 frame starts at (100-100, 100-50) = (0,50), while
  // the bounds keep their own origin (5,6).
  EXPECT_EQ(makeRect(0, 50, 200, 100), view.frame());
  EXPECT_EQ(makeRect(5, 6, 200, 100), view.bounds());

  view.setFrame(makeRect(1, 2, 30, 40));
  // setFrame keeps the bounds origin set earlier, and the layer follows the frame.
  EXPECT_EQ(makeRect(5, 6, 30, 40), view.bounds());
  EXPECT_EQ(makeRect(1, 2, 30, 40), view.layer()->frame());
}

TEST(ViewTest, StartsAsThePlatformsViewsDo) {
  View view;
  EXPECT_EQ(Rect{}, view.frame());
  EXPECT_EQ(0, view.tag());
  EXPECT_FALSE(view.isHidden());
  EXPECT_EQ(std::nullopt, view.backgroundColor());
  EXPECT_EQ(0.0, view.borderWidth());
  EXPECT_EQ(Color::black(), view.borderColor());
  EXPECT_EQ(ViewContentMode::kScaleToFill, view.contentMode());
  EXPECT_FALSE(view.clipsToBounds());
  EXPECT_EQ(nullptr, view.superview());
}

TEST(ViewTest, SubviewsKeepTheirOrderBackToFront) {
  auto parent = std::make_shared<View>();
  auto a = viewTagged(1);
  auto b = viewTagged(2);
  auto c = viewTagged(3);
  ASSERT_TRUE(parent->addSubview(a));
  ASSERT_TRUE(parent->addSubview(b));
  // Index 0 puts c at the back, under a and b.
  ASSERT_TRUE(parent->insertSubview_atIndex(c, 0));
  EXPECT_EQ((std::vector<int64_t>{3, 1, 2}), tagsOf(parent->subviews()));
  EXPECT_EQ(parent, c->superview());

  parent->bringSubviewToFront(c);
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), tagsOf(parent->subviews()));
  ASSERT_TRUE(parent->addSubview(a));  // already a subview: moves to the top
  EXPECT_EQ((std::vector<int64_t>{2, 3, 1}), tagsOf(parent->subviews()));
  ASSERT_TRUE(parent->insertSubview_atIndex(b, 99));  // past the end: on top
  EXPECT_EQ((std::vector<int64_t>{3, 1, 2}), tagsOf(parent->subviews()));
  // From {3,1,2}, b moves to index 1, giving {3,2,1}.
  ASSERT_TRUE(parent->insertSubview_atIndex(b, 1));
  EXPECT_EQ((std::vector<int64_t>{3, 2, 1}), tagsOf(parent->subviews()));

  a->removeFromSuperview();
  EXPECT_EQ(nullptr, a->superview());
  EXPECT_EQ((std::vector<int64_t>{3, 2}), tagsOf(parent->subviews()));
  a->removeFromSuperview();        // no superview: nothing
  parent->bringSubviewToFront(a);  // not a subview: nothing
  EXPECT_EQ((std::vector<int64_t>{3, 2}), tagsOf(parent->subviews()));
}

TEST(ViewTest, AViewMovesToItsNewSuperview) {
  auto first = std::make_shared<View>();
  auto second = std::make_shared<View>();
  auto child = viewTagged(7);
  ASSERT_TRUE(first->addSubview(child));
  // Inserting the child into a second superview takes it out of the first.
  ASSERT_TRUE(second->insertSubview_atIndex(child, 0));
  EXPECT_TRUE(first->subviews().empty());
  EXPECT_EQ(second, child->superview());
}

TEST(ViewTest, RefusesATreeWithACycle) {
  auto root = viewTagged(1);
  auto middle = viewTagged(2);
  auto leaf = viewTagged(3);
  ASSERT_TRUE(root->addSubview(middle));
  ASSERT_TRUE(middle->addSubview(leaf));
  // Each of these is refused with the tree left as it was: one of leaf's superviews, leaf itself
  // and null.
  EXPECT_FALSE(leaf->addSubview(root));
  EXPECT_FALSE(leaf->insertSubview_atIndex(middle, 0));
  EXPECT_FALSE(leaf->addSubview(leaf));
  EXPECT_FALSE(leaf->addSubview(nullptr));
  EXPECT_EQ(nullptr, root->superview());
  EXPECT_EQ(middle, leaf->superview());
  EXPECT_TRUE(leaf->subviews().empty());
}

TEST(ViewTest, ViewWithTagLooksAtItselfThenDepthFirstBackToFront) {
  auto root = viewTagged(10);
  auto back = viewTagged(11);
  auto backChild = viewTagged(12);
  auto front = viewTagged(12);
  ASSERT_TRUE(root->addSubview(back));
  ASSERT_TRUE(back->addSubview(backChild));
  ASSERT_TRUE(root->addSubview(front));

  EXPECT_EQ(root, root->viewWithTag(10));
  // Both backChild and front have tag 12; depth first from the back finds backChild first.
  EXPECT_EQ(backChild, root->viewWithTag(12));
  EXPECT_EQ(front, front->viewWithTag(12));
  EXPECT_EQ(nullptr, root->viewWithTag(13));
  // The search only goes down, never through a view's superview.
  EXPECT_EQ(nullptr, front->viewWithTag(11));
}

TEST(ViewTest, ASubviewLivesAsLongAsItsSuperviewHoldsIt) {
  auto parent = std::make_shared<View>();
  std::weak_ptr<View> watched;
  {
    auto child = std::make_shared<View>();
    watched = child;
    ASSERT_TRUE(parent->addSubview(child));
  }
  // The parent's reference alone keeps the child alive after child goes out of scope.
  ASSERT_NE(nullptr, watched.lock());
  watched.lock()->removeFromSuperview();
  // removeFromSuperview dropped the last reference, so the view is gone.
  EXPECT_EQ(nullptr, watched.lock());

  auto orphan = std::make_shared<View>();
  {
    auto gone = std::make_shared<View>();
    ASSERT_TRUE(gone->addSubview(orphan));
  }
  // The superview link is weak, so once gone is destroyed, orphan has no superview.
  EXPECT_EQ(nullptr, orphan->superview());
}

TEST(ViewTest, AnImageViewKeepsItsImageNameAndLooks) {
  auto placeholder = std::make_shared<ImageView>("girlPic");
  placeholder->setContentMode(ViewContentMode::kScaleAspectFit);
  placeholder->setBackgroundColor(Color::black());
  placeholder->setBorderWidth(2.0);
  placeholder->setBorderColor(Color::white());
  placeholder->setHidden(true);
  EXPECT_EQ("girlPic", placeholder->imageName());
  EXPECT_EQ(ViewContentMode::kScaleAspectFit, placeholder->contentMode());
  EXPECT_EQ(Color::black(), placeholder->backgroundColor());
  EXPECT_EQ(2.0, placeholder->borderWidth());
  EXPECT_EQ(Color::white(), placeholder->borderColor());
  EXPECT_TRUE(placeholder->isHidden());
  // An ImageView made without a name has none.
  EXPECT_EQ(std::nullopt, ImageView().imageName());

  auto superview = std::make_shared<View>();
  ASSERT_TRUE(superview->addSubview(placeholder));
  // Added last, the image view is on top.
  EXPECT_EQ(placeholder.get(), superview->subviews().back().get());
}

}  // namespace
}  // namespace doridoraz
