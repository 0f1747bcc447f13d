/* Stands in for a library someone put into a project directory under the name of one
   the program loads: loaded, it leaves the file "planted-library-ran" in the working
   directory. */

#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void Announce(void) {
  const int fd = open("planted-library-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
