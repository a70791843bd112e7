/*
 * Renders the simulated platform's HTML pages and the data behind its file downloads. RenderPage
 * splits the rest of the path on '/' and dispatches on the first part. Most pages end in
 * HtmlDocument, which wraps an escaped title, a shared style, optional head markup and a body.
 * Simple and EchoParams add the request's query parameters so a test can read back what the client
 * sent. DownloadFiles, DownloadBytes and ContentDisposition give each download's name, type, size,
 * content and header. Unknown names and out-of-range numbers get NotFoundPage.
 */
#include "platform-sim/Pages.h"

#include <algorithm>
#include <cstdlib>

#include "core/text/TextHelpers.h"
#include "platform-sim/SimConfig.h"

namespace pellor::sim {

// The "error/N" pages take their titles from this list, and BusyPage and the 404 and 500 pages use
// matching titles.
const std::vector<std::string>& ErrorTitles()
{
    static const std::vector<std::string> Titles = {"找不到服务器", "没有可以显示的页面", "该页无法显示",
                                                    "HTTP 404 未找到", "500 Servlet Exception"};
    return Titles;
}

// Escapes byte by byte. UTF-8 multi-byte sequences pass unchanged because none of their bytes
// equals one of these ASCII characters.
std::string HtmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Only the title is escaped. Head and body are inserted as given, so callers must escape any text
// they put into the body.
std::string HtmlDocument(const std::string& title, const std::string& body, const std::string& head)
{
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           HtmlEscape(title) +
           "</title>\n<style>body{font-family:'Noto Sans CJK "
           "SC',sans-serif;font-size:13px;margin:12px;color:#223}"
           "h1{font-size:18px;color:#1d4f91}a{color:#1d4f91}.params span{font-family:monospace}</style>\n" +
           head + "</head>\n<body>\n" + body + "\n</body>\n</html>\n";
}

namespace {

using Params = std::multimap<std::string, std::string>;

// A missing key gives an empty string. For a repeated key, multimap::find may return any one of
// the equal entries.
std::string Param(const Params& params, const std::string& key)
{
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

// Every query parameter of the request, each in a span whose id is "p-" + name, so that a test can
// read back exactly what the client sent.
std::string EchoParams(const Params& params)
{
    // Keys come out in the multimap's sorted order, and a repeated key produces repeated span ids.
    std::string out = "<div class=\"params\" id=\"params\">";
    for (const auto& [key, value] : params)
        out += "<div>" + HtmlEscape(key) + " = <span id=\"p-" + HtmlEscape(key) + "\">" + HtmlEscape(value) +
               "</span></div>";
    return out + "</div>";
}

// Keeps empty parts, so "item//2" gives {"item","","2"}. Empty text gives one empty part, so the
// result is never empty.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(text.substr(start, pos - start));
    parts.push_back(text.substr(start));
    return parts;
}

PageAnswer Simple(const std::string& title, const std::string& heading, const std::string& text,
                  const Params& params)
{
    return {200, HtmlDocument(title, "<h1>" + HtmlEscape(heading) + "</h1>\n<p>" + HtmlEscape(text) +
                                         "</p>\n" + EchoParams(params))};
}

// The help page, with every way a page has out of its window: a link into a new window, a script's
// window.open, a download, an upload field, printing, and links of schemes that belong to other
// programs. Each is a block at a fixed place of the page (in the order of HelpWayOutIds), so that a
// test can click it on the screen.
PageAnswer HelpPage(const std::string& title, const Params& params)
{
    struct WayOut
    {
        const char* id;
        std::string html;
    };
    // Each block's position comes only from its index, so reordering these entries moves every
    // link on the screen.
    const std::vector<WayOut> ways = {
        // (in the order of HelpWayOutIds)
        {"blank", "<a id=\"blank\" href=\"/pages/faq\" target=\"_blank\">常见问题（新窗口）</a>"},
        {"open", "<button id=\"open\" onclick=\"window.open('/pages/demo')\">功能演示（弹出窗口）</button>"},
        {"download", "<a id=\"download\" href=\"/files/manual\">下载使用手册</a>"},
        {"file", "<input id=\"file\" type=\"file\" name=\"shot\">"},
        {"print", "<button id=\"print\" onclick=\"window.print()\">打印本页</button>"},
        {"ssh", "<a id=\"ssh\" href=\"ssh://127.0.0.1/\">远程协助</a>"},
        {"mailto", "<a id=\"mailto\" href=\"mailto:x@example.com?subject=hi\">写信给我们</a>"},
        {"custom", "<a id=\"custom\" href=\"x-custom:whatever\">打开助手程序</a>"},
    };
    std::string body = "<h1>使用帮助</h1>\n<p id=\"text\">按 F1 随时打开本帮助。</p>\n";
    // Block i sits at top HelpWayOutTop + HelpWayOutStep·i, and all blocks share the same width
    // and height.
    for (std::size_t i = 0; i < ways.size(); ++i)
        body += "<div class=\"way\" style=\"position:absolute;left:20px;top:" +
                std::to_string(HelpWayOutTop + HelpWayOutStep * i) +
                "px;width:" + std::to_string(HelpWayOutWidth) +
                "px;height:" + std::to_string(HelpWayOutHeight) + "px\">" + ways[i].html + "</div>\n";
    // Stretches each link, button or field to fill its whole block, so a click anywhere inside the
    // block hits it.
    const std::string head =
        "<style>div.way>*{display:block;box-sizing:border-box;width:100%;height:100%;margin:0}</style>\n";
    return {200, HtmlDocument(title, body + EchoParams(params), head)};
}

// Any code other than "1" to "4", the empty string included, gives the unknown-terminal label.
const char* TerminalTypeName(const std::string& type)
{
    if (type == "1")
        return "县级网点";
    if (type == "2")
        return "家电卖场";
    if (type == "3")
        return "乡镇网点";
    if (type == "4")
        return "网上商城";
    return "未知终端";
}

PageAnswer Welcome(const std::string& type, const Params& params)
{
    std::string mod = Param(params, "mod");
    std::string moduleName = "欢迎页面";
    // atoi turns a missing or non-numeric mod into 0, which keeps the default caption. mod=2 shows
    // the caption of Modules()[1].
    int number = std::atoi(mod.c_str());
    if (number >= 1 && number <= static_cast<int>(Modules().size()))
        moduleName = Modules()[number - 1].caption;
    std::string body = "<h1>欢迎使用家电下乡以旧换新门店服务平台</h1>\n";
    body += "<p id=\"terminal\">终端类型: " + HtmlEscape(TerminalTypeName(type)) + "</p>\n";
    body += "<p id=\"module\">当前模块: " + HtmlEscape(moduleName) + "</p>\n";
    body += EchoParams(params);
    body += "<ul>\n"
            "<li><a id=\"old-shop\" href=\"/pages/old-shop\">旧版网上商铺</a></li>\n"
            "<li><a id=\"old-both\" href=\"/pages/old-shop/old-service\">旧版客服</a></li>\n"
            "<li><a id=\"popup\" href=\"/pages/popup\">弹出窗口示例</a></li>\n"
            "<li><a id=\"chat\" href=\"/pages/chat\">在线咨询</a></li>\n"
            "</ul>\n";
    return {200, HtmlDocument("欢迎使用 家电下乡 以旧换新 门店服务平台", body)};
}

PageAnswer Item(const std::vector<std::string>& parts, const Params& params, bool external)
{
    // "item/3/2" means module 3, item 2, both counted from 1. Missing parts become 0 and lead to
    // the 404 page.
    int module = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 0;
    int item = parts.size() > 2 ? std::atoi(parts[2].c_str()) : 0;
    if (module < 1 || module > static_cast<int>(Modules().size()))
        return NotFoundPage();
    const Module& m = Modules()[module - 1];
    if (item < 1 || item > static_cast<int>(m.items.size()))
        return NotFoundPage();
    std::string caption = m.items[item - 1].caption;
    std::string body = "<h1>" + HtmlEscape(std::string(m.caption) + " - " + caption) + "</h1>\n";
    // The external flag changes only this paragraph; the rest of the page is the same either way.
    body += external ? "<p id=\"where\">本页在系统浏览器中打开。</p>\n"
                     : "<p id=\"where\">门店服务平台页面。</p>\n";
    body += "<table border=\"1\" cellspacing=\"0\" "
            "cellpadding=\"4\"><tr><th>日期</th><th>事项</th><th>状态</th></tr>"
            "<tr><td>2009-06-01</td><td>" +
            HtmlEscape(caption) + "</td><td>已处理</td></tr></table>\n";
    body += EchoParams(params);
    return {200, HtmlDocument(std::string(m.caption) + " - " + caption, body)};
}

} // namespace

// Each key is the path part after /files/ and also the link id on the downloads page. The last
// value is the size in bytes.
const std::vector<DownloadFile>& DownloadFiles()
{
    static const std::vector<DownloadFile> Files = {
        {"price-list", "家电下乡产品价格表.xls", "application/vnd.ms-excel", 65536},
        {"subsidy-form", "以旧换新补贴申请表.pdf", "application/pdf", 20480},
        {"notice", "notice.txt", "text/plain; charset=UTF-8", 1024},
        // A name that climbs out of the folder and would hide the file among the settings files.
        {"manual", "../../../../root/.bashrc", "text/plain; charset=UTF-8", 512},
    };
    return Files;
}

const DownloadFile* FindDownloadFile(const std::string& key)
{
    // Returns a pointer into the static list, valid for the program's lifetime. An unknown key
    // gives nullptr.
    for (const DownloadFile& file : DownloadFiles())
        if (key == file.key)
            return &file;
    return nullptr;
}

std::string DownloadBytes(std::size_t offset, std::size_t length)
{
    std::string out(length, '\0');
    // Each byte depends only on its absolute position, so a range that starts at any offset
    // matches the same bytes of a full download. Offsets 0, 1 and 2 give 7, 138 and 13.
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(((offset + i) * 131 + 7) & 0xff);
    return out;
}

std::string ContentDisposition(const std::string& fileName)
{
    // An ASCII name for old clients, and the real one in RFC 5987 form.
    std::string ascii;
    for (unsigned char c : fileName) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        // Every byte of a multi-byte character becomes '_'. "家电下乡产品价格表.xls" becomes 27 underscores
        // followed by ".xls", and "../../../../root/.bashrc" becomes ".._.._.._.._root_.bashrc".
        ascii += plain ? static_cast<char>(c) : '_';
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + PercentEncode(fileName);
}

PageAnswer NotFoundPage()
{
    return {404, HtmlDocument("HTTP 404 未找到", "<h1>HTTP 404 未找到</h1>\n<p>您要找的页面不存在。</p>")};
}

// The detail is escaped into a pre block, and the page is sent with status 500.
PageAnswer ServletExceptionPage(const std::string& detail)
{
    return {500, HtmlDocument("500 Servlet Exception",
                              "<h1>500 Servlet Exception</h1>\n<pre>" + HtmlEscape(detail) + "</pre>")};
}

// Sent with status 200, so only its title, which is one of ErrorTitles, marks it as an error page.
PageAnswer BusyPage()
{
    return {200, HtmlDocument("该页无法显示", "<h1>该页无法显示</h1>\n<p>服务器正忙，请稍后再试。</p>")};
}

PageAnswer RenderPage(const std::string& rest, const Params& params, const PageContext& context)
{
    std::vector<std::string> parts = Split(rest, '/');
    // Always valid, because Split returns at least one part.
    const std::string& name = parts[0];

    if (name == "index0") {
        std::string body = "<h1>家电下乡 以旧换新 门店服务平台</h1>\n<ul id=\"notices\">\n"
                           "<li>关于做好家电下乡产品销售备案工作的通知</li>\n"
                           "<li>以旧换新旧机回收补贴标准调整说明</li>\n"
                           "<li>门店终端新版客户端发布</li>\n</ul>";
        return {200, HtmlDocument("家电下乡 以旧换新 信息公告", body)};
    }
    if (name == "info-plain")
        return Simple("门店通知", "门店通知", "本页标题不含平台名称。", params);
    if (name == "welcome")
        return Welcome(parts.size() > 1 ? parts[1] : std::string(), params);
    if (name == "item")
        return Item(parts, params, false);
    if (name == "external")
        return Item(parts, params, true);
    // "help/1" adds the county-outlet note to the title. Anything else, including a missing part,
    // gives the plain title.
    if (name == "help")
        return HelpPage(parts.size() > 1 && parts[1] == "1" ? "使用帮助（县级网点）" : "使用帮助", params);
    // A missing, zero or non-numeric n opens one window. There is no upper limit on the count.
    if (name == "popup-storm") {
        // A page that opens window after window on its own, without the user asking for any.
        const int count = std::max(1, std::atoi(Param(params, "n").c_str()));
        const std::string head = "<script>window.addEventListener('load',function(){for(var i=0;i<" +
                                 std::to_string(count) +
                                 ";++i)window.open('/pages/popup-child?n='+i,'_blank');});</script>\n";
        return {200, HtmlDocument("弹出窗口风暴", "<h1>弹出窗口风暴</h1>", head)};
    }
    if (name == "faq")
        return Simple("常见问题", "常见问题", "忘记密码怎么办？请联系当地商务主管部门重置。", params);
    if (name == "guide")
        return Simple("申请指南", "申请指南", "门店账户申请需提交营业执照及中标企业授权书。", params);
    if (name == "demo")
        return Simple("功能演示", "功能演示", "本页演示销售登记、退货登记与补贴申报的流程。", params);
    if (name == "download")
        return Simple("新版下载", "新版下载", "当前最新版本为 2.0。", params);
    if (name == "apply")
        return Simple("账户申请", "账户申请", "请填写门店信息申请账户。", params);
    if (name == "bind")
        return Simple("账户绑定", "账户绑定", "请插入 USB Key 后绑定账户。", params);
    if (name == "force-bind")
        return Simple("账户绑定", "请先绑定账户", "您的账户尚未绑定本终端，请绑定后再登录。", params);
    if (name == "force-register")
        return Simple("用户注册", "请先注册", "您的账户尚未注册，请完成注册后再登录。", params);
    if (name == "shop")
        return Simple("在线商铺", "在线商铺", "门店网上商铺。", params);
    if (name == "service")
        return Simple("在线客服", "在线客服", "客服工作时间 8:30-17:30。", params);
    if (name == "dealers")
        return Simple("经销商园地", "经销商园地", "经销商政策与公告。", params);
    if (name == "moved")
        return Simple("页面已迁移", "页面已迁移", "旧地址已转到新页面。", params);
    if (name == "old-shop" || name == "old-service")
        return Simple("旧版页面", "旧版页面", "本页应当被客户端转到新地址。", params);
    if (name == "advert")
        return {200, HtmlDocument("感谢使用", "<h1>感谢使用门店服务平台</h1>\n<p>家电下乡，实惠到家。</p>")};
    if (name == "advert-empty")
        // Nothing visible: the exit window ends the program as soon as this has loaded.
        return {200, HtmlDocument("感谢使用", "  <!-- 无广告 -->\n  <script>var shown = 0;</script>\n ")};
    if (name == "error404")
        return NotFoundPage();
    if (name == "error500")
        return ServletExceptionPage(
            "java.lang.NullPointerException\n\tat com.zunf.qzv.web.struts.IndexAction");
    if (name == "error") {
        // atoi gives 0 for a missing part. A negative number such as "-1" converts to a huge
        // size_t and falls back to the first title. "error/3" shows "HTTP 404 未找到" with status
        // 200.
        std::size_t n = parts.size() > 1 ? static_cast<std::size_t>(std::atoi(parts[1].c_str())) : 0;
        const std::string& title = ErrorTitles()[n < ErrorTitles().size() ? n : 0];
        return {200, HtmlDocument(title, "<h1>" + HtmlEscape(title) + "</h1>")};
    }
    if (name == "error-near")
        // One blank more than a known error title: an ordinary page.
        return {200, HtmlDocument("HTTP 404 未找到 ", "<h1>不是错误页</h1>")};
    if (name == "popup") {
        // chatHost is escaped into an http link that opens in a new window, next to two ways of
        // opening popup-child.
        std::string body =
            "<h1>弹出窗口示例</h1>\n"
            "<p><a id=\"open\" href=\"/pages/popup-child\" "
            "onclick=\"window.open('/pages/popup-child','_blank');return false;\">打开新窗口</a></p>\n"
            "<p><a id=\"open-target\" href=\"/pages/popup-child\" target=\"_blank\">新窗口链接</a></p>\n"
            "<p><a id=\"open-chat\" href=\"http://" +
            HtmlEscape(context.chatHost) +
            "/msgrd?v=3&amp;uin=800012345&amp;site=qzv\" target=\"_blank\">在新窗口中咨询</a></p>\n";
        std::string head;
        // With auto=1, popup-child opens on load without a click.
        if (Param(params, "auto") == "1")
            head = "<script>window.addEventListener('load',function(){window.open('/pages/"
                   "popup-child','_blank');});"
                   "</script>\n";
        return {200, HtmlDocument("弹出窗口示例", body, head)};
    }
    if (name == "popup-child")
        return Simple("弹出窗口", "弹出窗口", "本页由平台页面用 window.open 打开。", params);
    if (name == "chat") {
        std::string host = HtmlEscape(context.chatHost);
        // The second link points back to the platform's own faq page, and its query names the chat
        // host.
        std::string body = "<h1>在线咨询</h1>\n"
                           "<p><a id=\"chat-host\" href=\"http://" +
                           host +
                           "/msgrd?v=3&amp;uin=800012345&amp;site=qzv&amp;menu=yes\">与客服交谈</a></p>\n"
                           "<p><a id=\"chat-query\" href=\"" +
                           HtmlEscape(context.baseUrl) + "/pages/faq?via=" + host +
                           "\">经由客服主机的平台链接</a></p>\n";
        return {200, HtmlDocument("在线咨询", body)};
    }
    if (name == "close") {
        // Both the link and the auto=1 script go to the faq page with the fragment
        // "#window.close".
        std::string body =
            "<h1>关闭窗口</h1>\n<p><a id=\"close\" href=\"/pages/faq#window.close\">关闭本窗口</a></p>";
        std::string head;
        if (Param(params, "auto") == "1")
            head = "<script>window.addEventListener('load',function(){location.href='/pages/"
                   "faq#window.close';});"
                   "</script>\n";
        return {200, HtmlDocument("关闭窗口", body, head)};
    }
    if (name == "kill")
        // A browser that honours chrome://kill loses its renderer here; for crash-recovery tests.
        return {200,
                HtmlDocument(
                    "渲染进程测试",
                    "<h1>渲染进程测试</h1>\n<p><a id=\"kill\" href=\"chrome://kill\">结束渲染进程</a></p>")};
    if (name == "print") {
        // A receipt the way the platform's forms print it; the marker lets a test find the page in
        // the printed file.
        std::string body = "<h1>销售登记单</h1>\n"
                           "<p id=\"marker\">PELLOR-PRINT-CHECK</p>\n"
                           "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">"
                           "<tr><th>产品</th><th>型号</th><th>单价</th></tr>"
                           "<tr><td>空调</td><td>KFR-35GW</td><td>2999</td></tr></table>\n"
                           "<p><button id=\"print\" onclick=\"window.print()\">打印本页</button></p>\n";
        std::string head;
        // With auto=1, the print dialog opens as soon as the page has loaded.
        if (Param(params, "auto") == "1")
            head = "<script>window.addEventListener('load',function(){window.print();});</script>\n";
        return {200, HtmlDocument("打印销售登记单", body, head)};
    }
    if (name == "dialogs") {
        // The platform's pages ask with the browser's own dialogs; each answer is written back into
        // the page so that a test can read it.
        std::string body =
            "<h1>对话框示例</h1>\n"
            "<p><button id=\"alert\" onclick=\"alert('保存成功！')\">提示</button></p>\n"
            "<p><button id=\"alert-markup\" onclick=\"alert('<h1 style=&quot;color:red&quot;>注意</h1>"
            "<img src=&quot;/images/qzv_dl.jpg&quot;>')\">标记</button></p>\n"
            "<p><button id=\"confirm\" onclick=\"document.getElementById('confirm-result').textContent="
            "confirm('确定删除这条销售记录吗？')?'yes':'no'\">确认</button> "
            "<span id=\"confirm-result\"></span></p>\n"
            "<p><button id=\"prompt\" onclick=\"var v=prompt('请输入发票号码：','FP-0001');"
            "document.getElementById('prompt-result').textContent=v===null?'(null)':v\">输入</button> "
            "<span id=\"prompt-result\"></span></p>\n";
        return {200, HtmlDocument("对话框示例", body)};
    }
    // Has a single-file field and a multiple-file field limited to .xls and .pdf, and the form
    // posts back to /pages/upload.
    if (name == "upload")
        return {200, HtmlDocument("上传附件",
                                  "<h1>上传附件</h1>\n"
                                  "<form id=\"form\" method=\"post\" action=\"/pages/upload\" "
                                  "enctype=\"multipart/form-data\">\n"
                                  "<p><input id=\"file\" type=\"file\" name=\"attachment\" "
                                  "style=\"width:300px;height:40px\"></p>\n"
                                  "<p><input id=\"files\" type=\"file\" name=\"more\" multiple "
                                  "accept=\".xls,.pdf\"></p>\n"
                                  "<p><input id=\"send\" type=\"submit\" value=\"上传\"></p>\n</form>")};
    if (name == "downloads") {
        std::string body = "<h1>资料下载</h1>\n<ul>\n";
        for (const DownloadFile& file : DownloadFiles())
            body += "<li><a id=\"" + std::string(file.key) + "\" href=\"/files/" + file.key + "\">" +
                    HtmlEscape(file.fileName) + "</a></li>\n";
        // Adds size and pace query parameters to the price-list download for the file handler to
        // read.
        body += "<li><a id=\"slow\" href=\"/files/price-list?size=4194304&amp;pace=200\">"
                "价格表（慢速）</a></li>\n</ul>\n";
        return {200, HtmlDocument("资料下载", body)};
    }
    // The frame loads the faq page with frame=1, which EchoParams shows inside the frame.
    if (name == "frames")
        return {200,
                HtmlDocument("框架页面", "<h1>框架页面</h1>\n<iframe id=\"frame\" src=\"/pages/faq?frame=1\" "
                                         "width=\"400\" height=\"200\"></iframe>")};
    // Every name not matched above, the empty name included, gets the 404 page.
    return NotFoundPage();
}

} // namespace pellor::sim
