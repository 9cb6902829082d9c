/*
 * Checks that sublayers stack in the order they are added and that adding a layer again moves it
 * to the top. Also checks refused additions and that a View's layer accepts a host's sublayer with
 * its frame kept.
 */
#include "platform/layer.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/view.h"

namespace doridoraz {
namespace {

TEST(LayerTest, SublayersStackInOrderAndLeaveTheirSuperlayer) {
  auto root = std::make_shared<Layer>();
  auto a = std::make_shared<Layer>();
  auto b = std::make_shared<Layer>();
  ASSERT_TRUE(root->addSublayer(a));
  ASSERT_TRUE(root->addSublayer(b));
  // Count stays 2: a is moved to the end, not added twice.
  ASSERT_TRUE(root->addSublayer(a));  // again: now on top
  ASSERT_EQ(2u, root->sublayers().size());
  EXPECT_EQ(b, root->sublayers()[0]);
  EXPECT_EQ(a, root->sublayers()[1]);
  EXPECT_EQ(root, a->superlayer());

  a->removeFromSuperlayer();
  EXPECT_EQ(nullptr, a->superlayer());
  ASSERT_EQ(1u, root->sublayers().size());
  // root is b's superlayer, so adding it would make a cycle and is refused.
  EXPECT_FALSE(b->addSublayer(root));
  EXPECT_FALSE(root->addSublayer(nullptr));
}

TEST(LayerTest, AHostAddsItsLayerToAViewsLayer) {
  auto view = std::make_shared<View>(makeRect(0, 0, 320, 480));
  auto preview = std::make_shared<Layer>();
  preview->setFrame(makeRect(10, 20, 100, 200));
  // The view's layer takes the preview as its sublayer.
  ASSERT_TRUE(view->layer()->addSublayer(preview));
  EXPECT_EQ(view->layer(), preview->superlayer());
  EXPECT_EQ(makeRect(10, 20, 100, 200), preview->frame());
}

}  // namespace
}  // namespace doridoraz
