// The floor under the window's first frame: a bare window with the program's kind of GL context (3.3
// core through GLFW, same size) that only clears and presents, until it is killed. gui_bench spawns it
// beside the program, so the program's first-frame time reads as this floor (window system, GL driver
// load, context) plus what the program itself adds.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <cstdio>

int main() {
  if (!glfwInit()) {
    std::fprintf(stderr, "glfwInit failed\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(960, 620, "gl_window_floor", nullptr, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "glfwCreateWindow failed\n");
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  // Not black and not the empty screen's colour: the benchmark sees the first frame by the change.
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  while (!glfwWindowShouldClose(window)) {
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    glfwWaitEvents();
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
