/* The floor of the Network Management API for "every group with its members": NetGroupEnum,
 * then NetGroupGetUsers for each group, straight against libnetapi, writing "name,m1,m2" lines.
 * The peer the remote benchmark measures quillmot -Q m against. USER holds "user%password".
 *   cc -O2 -o members_floor members_floor.c -lnetapi && members_floor HOST */
#include <stdint.h>
#include <samba-4.0/netapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  struct libnetapi_ctx* context = NULL;
  const char* host = argc > 1 ? argv[1] : "127.0.0.1";
  char* user = getenv("USER") ? strdup(getenv("USER")) : strdup("");
  char* password = strchr(user, '%');
  if (password != NULL) *password++ = '\0';
  if (libnetapi_init(&context) != 0) return 1;
  libnetapi_set_username(context, user);
  libnetapi_set_password(context, password ? password : "");
  uint32_t resume = 0, status;
  do {
    uint8_t* buffer = NULL;
    uint32_t read = 0, total = 0;
    status = NetGroupEnum(host, 0, &buffer, (uint32_t)-1, &read, &total, &resume);
    if (status != 0 && status != 234) return 2;
    const struct GROUP_INFO_0* groups = (const struct GROUP_INFO_0*)buffer;
    for (uint32_t i = 0; i < read; ++i) {
      uint8_t* users_buffer = NULL;
      uint32_t users = 0, users_total = 0, users_resume = 0;
      if (NetGroupGetUsers(host, groups[i].grpi0_name, 0, &users_buffer, (uint32_t)-1, &users,
                           &users_total, &users_resume) != 0)
        return 3;
      fputs(groups[i].grpi0_name, stdout);
      const struct GROUP_USERS_INFO_0* names = (const struct GROUP_USERS_INFO_0*)users_buffer;
      for (uint32_t j = 0; j < users; ++j) printf(",%s", names[j].grui0_name);
      putchar('\n');
      NetApiBufferFree(users_buffer);
    }
    NetApiBufferFree(buffer);
  } while (status == 234);
  libnetapi_free(context);
  return 0;
}
