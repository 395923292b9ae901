"""待办清单插件：Quorvel 自定义插件的完整示例。

把本文件注册为自定义插件（插件管理 → 添加插件）并重新加载后，模型就可以替你记录、
列出和完成待办事项。待办保存在工作区 agent_workspace/todos.json 中，重启后仍在。

本文件演示了：
- 继承宿主注入的 BasePlugin（无需 import）；
- 工具定义的完整格式：必填参数、带默认值的参数、enum、布尔参数；
- 工具函数以关键字参数接收模型给出的 JSON 值，返回文本；
- 预期内的失败返回以 "❌" 开头的文本，意外错误直接抛出，由引擎转成工具结果；
- 用 self.log 写运行日志，用锁保护多个线程共享的数据；
- 可选的 set_root_window：通过 after(0, ...) 在界面线程弹出提示。
"""

import json
import os
import threading
from datetime import datetime

PRIORITIES = ["高", "普通", "低"]


class TodoPlugin(BasePlugin):
    def __init__(self):
        # 构造函数只设置成员；日志回调要到 on_load 才有。
        self.root_window = None
        self.todo_file = None
        self._lock = threading.Lock()

    @property
    def name(self):
        return "Todo List"

    @property
    def description(self):
        return "记录、列出和完成待办事项，保存在工作区中"

    def on_load(self, log_callback):
        # 覆盖 on_load 时，先保存日志回调，再做自己的事。
        self.log = log_callback
        self.log("💡 待办清单插件已就绪", "INFO")

    def set_root_window(self, root_window):
        # 引擎构造时先传入 None，主窗口就绪后再传入真正的窗口句柄。
        self.root_window = root_window

    def get_tools_definition(self):
        return [
            {
                "type": "function",
                "function": {
                    "name": "add_todo",
                    "description": "添加一条待办事项，返回它的编号",
                    "parameters": {
                        "type": "object",
                        "properties": {
                            "title": {"type": "string", "description": "待办事项的内容"},
                            "priority": {
                                "type": "string",
                                "description": "优先级",
                                "default": "普通",
                                "enum": PRIORITIES,
                            },
                        },
                        "required": ["title"],
                    },
                },
            },
            {
                "type": "function",
                "function": {
                    "name": "list_todos",
                    "description": "列出待办事项，按编号排序",
                    "parameters": {
                        "type": "object",
                        "properties": {
                            "include_done": {
                                "type": "boolean",
                                "description": "是否包含已完成的事项",
                                "default": False,
                            },
                        },
                    },
                },
            },
            {
                "type": "function",
                "function": {
                    "name": "complete_todo",
                    "description": "把指定编号的待办事项标记为已完成",
                    "parameters": {
                        "type": "object",
                        "properties": {
                            "todo_id": {"type": "integer", "description": "待办事项的编号"},
                        },
                        "required": ["todo_id"],
                    },
                },
            },
        ]

    def get_tools_map(self):
        # 引擎构造时调用一次，可以有副作用：这里确定并创建工作区。
        workspace = os.path.join(os.getcwd(), "agent_workspace")
        os.makedirs(workspace, exist_ok=True)
        self.todo_file = os.path.join(workspace, "todos.json")
        return {
            "add_todo": self.add_todo,
            "list_todos": self.list_todos,
            "complete_todo": self.complete_todo,
        }

    # ---- 工具函数 ----

    def add_todo(self, title, priority="普通"):
        if not isinstance(title, str) or not title.strip():
            return "❌ 待办内容不能为空"
        if priority not in PRIORITIES:
            return f"❌ 不支持的优先级: {priority}，可选：{'、'.join(PRIORITIES)}"
        with self._lock:
            todos = self._read()
            todo_id = max((todo["id"] for todo in todos), default=0) + 1
            todos.append({
                "id": todo_id,
                "title": title.strip(),
                "priority": priority,
                "done": False,
                "created": datetime.now().strftime("%Y-%m-%d %H:%M"),
            })
            self._write(todos)
        self.log(f"✅ 已添加待办 #{todo_id}: {title.strip()}", "INFO")
        return f"✅ 已添加待办 #{todo_id}: {title.strip()}（优先级：{priority}）"

    def list_todos(self, include_done=False):
        with self._lock:
            todos = self._read()
        shown = [todo for todo in todos if include_done or not todo["done"]]
        if not shown:
            return "当前没有待办事项"
        lines = []
        for todo in shown:
            mark = "☑" if todo["done"] else "☐"
            lines.append(f"{mark} #{todo['id']} [{todo['priority']}] {todo['title']}（{todo['created']}）")
        return "\n".join(lines)

    def complete_todo(self, todo_id):
        # 模型可能把数字写成文本，这里宽容地转换；转换失败的 ValueError 会由引擎报告给模型。
        todo_id = int(todo_id)
        with self._lock:
            todos = self._read()
            todo = next((todo for todo in todos if todo["id"] == todo_id), None)
            if todo is None:
                return f"❌ 找不到待办 #{todo_id}"
            if todo["done"]:
                return f"❌ 待办 #{todo_id} 已经完成过了"
            todo["done"] = True
            self._write(todos)
            remaining = sum(1 for item in todos if not item["done"])
        if remaining == 0 and self.root_window is not None:
            # 工具运行在工作线程上；界面操作必须经 after(0, ...) 交给界面线程。
            self.root_window.after(0, self.root_window.show_info, "待办清单", "🎉 所有待办都完成了！")
        return f"✅ 已完成待办 #{todo_id}: {todo['title']}，还剩 {remaining} 项"

    # ---- 内部 ----

    def _read(self):
        if not os.path.exists(self.todo_file):
            return []
        with open(self.todo_file, encoding="utf-8") as file:
            return json.load(file)

    def _write(self, todos):
        temporary = self.todo_file + ".tmp"
        with open(temporary, "w", encoding="utf-8") as file:
            json.dump(todos, file, ensure_ascii=False, indent=2)
        os.replace(temporary, self.todo_file)
