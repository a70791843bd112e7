#include "platform-sim/SimConfig.h"

#include "core/config/ConfigFile.h"

namespace pellor::sim {

const std::vector<Module>& Modules()
{
    // Between them the items cover every terminal tag (1 to 4, 3 meaning all, and the field left
    // out) and every open mode (0, 1 for the system's browser, 2, and the field left out).
    static const std::vector<Module> Modules = {
        {"qzv_wdzh",
         "我的账户",
         {{"账户信息", 3, 0},
          {"修改密码", 3, -1},
          {"门店资料", -1, -1},
          {"县级网点专区", 1, 0},
          {"卖场专区", 2, 0},
          {"网上商城专区", 4, 0},
          {"政策文件", 3, 1},
          {"操作指南", 3, 2}}},
        {"qzv_kcgl",
         "库存管理",
         {{"入库登记", 3, 0},
          {"库存查询", 3, 0},
          {"调拨管理", 2, 0},
          {"库存盘点", 1, 0},
          {"库存报表", 4, 2}}},
        {"qzv_jjhs",
         "旧机回收",
         {{"回收登记", 3, 0}, {"回收查询", 3, 0}, {"拆解企业", 1, 1}, {"回收补贴", 2, 0}}},
        {"qzv_jdxs",
         "家电销售",
         {{"销售登记", 3, 0},
          {"销售查询", 3, 0},
          {"退货登记", 2, 0},
          {"销售统计", 1, 0},
          {"产品目录", 3, 1},
          {"价格公示", 4, 0}}},
        {"qzv_zfbt", "政府补贴", {{"补贴申报", 3, 0}, {"补贴查询", 2, -1}, {"兑付进度", 1, 0}}},
        {"qzv_zxts", "咨询投诉", {{"在线咨询", 3, 0}, {"投诉建议", 3, 1}}},
    };
    return Modules;
}

const std::vector<Redirect>& Redirects()
{
    // A page address holding both keys is redirected by the first one. No target holds a key,
    // so a redirect never leads to another.
    static const std::vector<Redirect> Redirects = {
        {"old-shop", "/pages/moved?from=shop&"},
        {"old-service", "/pages/moved?from=service&"},
    };
    return Redirects;
}

namespace {

struct IniBuilder
{
    std::string text;

    void section(const std::string& name) { text += "[" + name + "]\r\n"; }
    void plain(const std::string& key, const std::string& value) { text += key + "=" + value + "\r\n"; }
    void encoded(const std::string& key, const std::string& value)
    {
        text += key + "=" + EncodeConfigValue(value) + "\r\n";
    }
};

} // namespace

std::string ConfigText(const std::string& baseUrl, const std::string& appName)
{
    const std::string pages = baseUrl + "/pages/";
    IniBuilder ini;

    ini.section("system");
    ini.plain("AppName", appName);
    ini.plain("lastuser", "");
    // Empty banner versions: the first start fetches both banners.
    ini.plain("flash1.qzv", "");
    ini.plain("flash2.qzv", "");
    // Long ago, so the first start of a store user synchronises at once.
    ini.plain("DownLoad", "2000-01-01 00:00:00");

    ini.section("userlist");

    ini.section("config");
    ini.encoded("Index0", pages + "index0");
    ini.encoded("账户申请", pages + "apply");
    ini.encoded("账户绑定", pages + "bind");
    ini.encoded("常见问题", pages + "faq");
    ini.encoded("申请指南", pages + "guide");
    ini.encoded("功能演示", pages + "demo");
    ini.encoded("新版下载", pages + "download");
    ini.encoded("强制绑定", pages + "force-bind");
    ini.encoded("强制注册", pages + "force-register");
    for (int type = 1; type <= 4; ++type)
        ini.encoded("Index" + std::to_string(type), pages + "welcome/" + std::to_string(type) + "?");
    ini.encoded("VURL", baseUrl + "/banner/");
    ini.encoded("在线商铺", pages + "shop?");
    for (int type = 1; type <= 3; ++type)
        ini.encoded("在线客服" + std::to_string(type), pages + "service/" + std::to_string(type));
    ini.encoded("经销商园地", pages + "dealers");
    ini.encoded("Advert", pages + "advert?");
    ini.encoded("Help1", pages + "help/1");
    ini.encoded("Help2", pages + "help/2");

    ini.section("service");
    ini.encoded("qzvwsdl", baseUrl + "/service/login?");
    ini.encoded("qzvxs", baseUrl + "/service/sales?");
    ini.encoded("qzvth", baseUrl + "/service/returns?");

    ini.section("qzv_Other");
    for (const Redirect& r : Redirects())
        ini.encoded(r.key, baseUrl + r.target);

    int moduleNumber = 0;
    for (const Module& m : Modules()) {
        ++moduleNumber;
        ini.section(m.section);
        ini.encoded("caption", m.caption);
        int itemNumber = 0;
        for (const ModuleItem& item : m.items) {
            ++itemNumber;
            std::string where = std::to_string(moduleNumber) + "/" + std::to_string(itemNumber);
            // Items for the system's browser are opened exactly as stored; the others get the
            // terminal suffix and so end in the '?' that opens the query.
            std::string value =
                item.openMode == 1 ? pages + "external/" + where : pages + "item/" + where + "?";
            if (item.terminalTag >= 0 || item.openMode >= 0)
                value += ";" + (item.terminalTag >= 0 ? std::to_string(item.terminalTag) : std::string("3"));
            if (item.openMode >= 0)
                value += ";" + std::to_string(item.openMode);
            ini.encoded(item.caption, value);
        }
    }
    return ini.text;
}

std::string WriteConfigDll(const std::string& dir, const std::string& baseUrl, const std::string& appName)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "config.dll";
    ConfigFile::create(path, ConfigText(baseUrl, appName));
    return path;
}

} // namespace pellor::sim
