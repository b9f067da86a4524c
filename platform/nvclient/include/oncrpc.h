/* The modem's remote-procedure client: started before the first NV item call
 * of a process and stopped after its last. */
#ifndef QIRO_ONCRPC_H
#define QIRO_ONCRPC_H

#ifdef __cplusplus
extern "C" {
#endif

void oncrpc_init(void);
void oncrpc_task_start(void);
void oncrpc_task_stop(void);
void oncrpc_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
